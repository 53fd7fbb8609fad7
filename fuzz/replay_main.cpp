// Replays fuzz inputs without libFuzzer: every argument is a file or a folder
// of files (folders are read one level deep).  In a crashers folder only the
// files whose names start with the target's short name are taken, so that one
// folder can hold the crashers of every target.
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Targets that set limits before their first input define this, as libFuzzer expects.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

static bool ReadWhole(const std::string &path, std::vector<uint8_t> &out)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

static std::string ShortName()
{
    std::string name = ZYN_FUZZ_NAME;
    if (name.rfind("fuzz_", 0) == 0) name = name.substr(5);
    return name;
}

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    const std::string prefix = ShortName();
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        struct stat st;
        if (stat(arg.c_str(), &st) != 0) continue;
        std::vector<std::string> files;
        if (S_ISDIR(st.st_mode)) {
            bool crashers = arg.find("crashers") != std::string::npos;
            if (DIR *d = opendir(arg.c_str())) {
                while (dirent *e = readdir(d)) {
                    std::string n = e->d_name;
                    if (n == "." || n == "..") continue;
                    if (crashers && n.rfind(prefix, 0) != 0) continue;
                    files.push_back(arg + "/" + n);
                }
                closedir(d);
            }
        } else {
            files.push_back(arg);
        }
        for (const std::string &f : files) {
            std::vector<uint8_t> data;
            if (!ReadWhole(f, data)) continue;
            LLVMFuzzerTestOneInput(data.data(), data.size());
            ++count;
        }
    }
    // The empty input is always worth one run.
    LLVMFuzzerTestOneInput(nullptr, 0);
    std::printf("replayed %d inputs\n", count + 1);
    return 0;
}
