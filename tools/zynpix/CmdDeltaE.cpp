// zynpix deltae: the colour difference of two CIE Lab colours with one of
// the five formulas of the library.
#include "ZynpixCommands.h"
#include "ZYNMMColorTransform.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
const char *const kHelp =
    "usage: zynpix deltae L1 a1 b1 L2 a2 b2 [--method N]\n"
    "\n"
    "Prints the difference of the Lab colours (L1, a1, b1) and (L2, a2, b2).\n"
    "N: 0 CIE76 (default), 1 CMC 2:1, 2 BFD, 3 CIE94, 4 CIEDE2000 (kL = kC = kH = 1).\n"
    "\n"
    "example: zynpix deltae 50 0 0 50 3 4      prints 5.0000\n";

int Usage(const char *why)
{
    std::fprintf(stderr, "zynpix deltae: %s\n%s", why, kHelp);
    return 2;
}

bool ParseNumber(const std::string &text, double &value)
{
    if (text.empty()) return false;
    char *end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end && *end == '\0' && std::isfinite(value);
}

int RunDeltaE(const std::vector<std::string> &args)
{
    std::vector<double> values;
    unsigned int method = DELTA_E_CIE76;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--help" || a == "-h") {
            std::printf("%s", kHelp);
            return 0;
        }
        if (a == "--method") {
            if (++i == args.size() || args[i].size() != 1 || args[i][0] < '0' || args[i][0] > '4')
                return Usage("--method needs 0, 1, 2, 3 or 4");
            method = static_cast<unsigned int>(args[i][0] - '0');
            continue;
        }
        double v = 0;
        // Negative numbers are values, not options.
        if (!ParseNumber(a, v)) return Usage(("not a number: " + a).c_str());
        values.push_back(v);
    }
    if (values.size() != 6) return Usage("needs six numbers");

    double lab1[3] = {values[0], values[1], values[2]};
    double lab2[3] = {values[3], values[4], values[5]};
    double params[3] = {1, 1, 1};
    double count = 0;
    if (method == DELTA_E_CMC) {
        params[0] = 2; // l:c = 2:1, the usual acceptability setting
        count = 2;
    } else if (method == DELTA_E_CIE2000) {
        count = 3;
    }
    double deltaE = 0;
    if (FAILED(ZYNMMColorTransform::ComputeDeltaE(lab1, lab2, static_cast<DELTA_E_METHOD>(method), deltaE, count,
                                                  params))) {
        std::fprintf(stderr, "zynpix deltae: the difference could not be computed\n");
        return 1;
    }
    std::printf("%.4f\n", deltaE);
    return 0;
}
// The five formulas on one pair of colours; CIE76 of a 3-4-5 step is 5.
bool DemoDeltaE()
{
    double lab1[3] = {50, 0, 0};
    double lab2[3] = {50, 3, 4};
    double params[3] = {2, 1, 1};
    double kOnes[3] = {1, 1, 1};
    const char *names[] = {"CIE76", "CMC 2:1", "BFD", "CIE94", "CIEDE2000"};
    const double counts[] = {0, 2, 0, 0, 3};
    double values[5] = {};
    bool ok = true;
    for (unsigned int m = 0; m <= DELTA_E_CIE2000; ++m) {
        double *p = m == DELTA_E_CIE2000 ? kOnes : params;
        ok = ok && SUCCEEDED(ZYNMMColorTransform::ComputeDeltaE(lab1, lab2, static_cast<DELTA_E_METHOD>(m), values[m],
                                                                counts[m], p));
    }
    ok = ok && std::fabs(values[0] - 5.0) < 1e-12;
    std::printf("  (50, 0, 0) to (50, 3, 4):");
    for (unsigned int m = 0; m <= DELTA_E_CIE2000; ++m) std::printf(" %s %.4f%s", names[m], values[m], m < 4 ? "," : "\n");
    return ok;
}
} // namespace

ZYNPIX_COMMAND("deltae", "L1 a1 b1 L2 a2 b2 [--method N]", "colour difference of two Lab colours (see --help)",
               RunDeltaE);
ZYNPIX_DEMO_STEP(42, "colour differences", DemoDeltaE);
