// Pillow (Debian's python3-pil, run as /usr/bin/python3) as the second
// reference decoder of the writer tests: it shares no code with the codec
// layer, so a file it reads back as the image was proves the writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

inline bool Available()
{
    static const bool available = [] {
        const std::string command = "/usr/bin/python3 -c 'import PIL' 2>/dev/null";
        return std::system(command.c_str()) == 0;
    }();
    return available;
}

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
