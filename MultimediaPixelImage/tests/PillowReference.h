// Pillow (Debian's python3-pil, always through /usr/bin/python3) as the
// second reference of the file tests: a script reads a file we wrote, or
// writes one we read, and prints what it found.  Tests that need it skip
// when it is not installed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

// True when /usr/bin/python3 can import PIL.
inline bool ZYNPillowAvailable()
{
    static const bool available = std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
    return available;
}

#define ZYN_REQUIRE_PILLOW()                                                           \
    do {                                                                               \
        if (!ZYNPillowAvailable()) GTEST_SKIP() << "Pillow (python3-pil) not found";   \
    } while (0)

// Runs `script` with `arguments` as sys.argv[1:]; its standard output, or
// "ERROR" when it could not be run or failed.
inline std::string ZYNRunPillow(const std::string &script, const std::vector<std::string> &arguments)
{
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("zyn-pillow-" + std::to_string(getpid()) + ".py");
    {
        std::ofstream out(file);
        out << script;
    }
    std::string command = "/usr/bin/python3 " + file.string();
    for (const std::string &argument : arguments) {
        command += " '";
        for (char c : argument) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += "'";
    }
    command += " 2>/dev/null";
    std::string output;
    bool ok = false;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        ok = pclose(pipe) == 0;
    }
    std::filesystem::remove(file);
    return ok ? output : "ERROR";
}
