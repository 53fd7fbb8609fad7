// Pillow (Debian's python3-pil, always through /usr/bin/python3) as the
// second reference of the file tests: it shares no code with the codec
// layer, so a file it reads back as the image was proves the writer.  A
// script reads a file we wrote, or writes one we read, and prints what it
// found.  Tests that need it skip when it is not installed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdio>
#include <cstdlib>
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


namespace pillow
{
// A file as Pillow reads it: its own mode ("LA", "RGBA", "P", ...) and
// format name, and the pixels converted to RGBA, top row first.
struct Picture
{
    bool ok = false;
    std::string mode, format;
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
};

inline std::string Quoted(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline std::string Run(const std::string &arguments)
{
    const std::string command = "/usr/bin/python3 -c " +
                                Quoted("import sys\n"
                                       "from PIL import Image\n"
                                       "if len(sys.argv) < 2: sys.exit(0)\n"
                                       "im = Image.open(sys.argv[1]); im.load()\n"
                                       "print(im.mode, im.format, im.size[0], im.size[1])\n"
                                       "sys.stdout.write(im.convert('RGBA').tobytes().hex())\n") +
                                " " + arguments + " 2>/dev/null";
    std::string output;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        if (pclose(pipe) != 0) output.clear();
    }
    return output;
}

inline bool Available() { return ZYNPillowAvailable(); }

inline Picture Read(const std::string &path)
{
    Picture p;
    const std::string output = Run(Quoted(path));
    const size_t newline = output.find('\n');
    if (newline == std::string::npos) return p;
    char mode[16] = {}, format[32] = {};
    if (std::sscanf(output.substr(0, newline).c_str(), "%15s %31s %d %d", mode, format, &p.width, &p.height) != 4)
        return p;
    const std::string hex = output.substr(newline + 1);
    if (hex.size() != size_t(p.width) * size_t(p.height) * 8) return p;
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    p.rgba.resize(hex.size() / 2);
    for (size_t i = 0; i < p.rgba.size(); ++i)
        p.rgba[i] = static_cast<unsigned char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    p.mode = mode;
    p.format = format;
    p.ok = true;
    return p;
}
} // namespace pillow

#define ZYN_REQUIRE_PILLOW()                                                                   \
    do {                                                                                       \
        if (!pillow::Available()) GTEST_SKIP() << "Pillow (/usr/bin/python3 -c 'import PIL') missing"; \
    } while (0)
