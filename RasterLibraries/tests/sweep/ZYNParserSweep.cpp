// The sweep of every parser: every file of the outside samples is read
// through the file front end (CreateFromFile, default engine order), through
// each engine alone (its memory Read, loaded by name as the library loads
// it) and through the codec bridge, each file in a child process of its own
// with a time limit.  One line per file.  A crash, a sanitizer report (the
// child's exit code), a hang, or two readers that read the same lossless
// file with different pixels fail the sweep.
//   usage: ZYNParserSweep SAMPLES-FOLDER [SECONDS-PER-FILE]
#include "ZYNFormatPlugins.h"
#include "ZYNMMRasterEngine.h"
#include "ZYNPixelImage.h"
#include "ZYNReadWriteImageGDIPlus.h"
#include "ZYNThrLibraryManager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
struct Engine
{
    const char *name;
    const char *library;
    const char *factory;
    ZYNMMRasterEngine *engine = nullptr;
};

Engine g_engines[] = {
    {"OpenAPI", "ZYNMMRasterEngineOpenAPI", "GetEngineOpenAPI"},
    {"GDIplus", "ZYNMMRasterEngineGDIplus", "GetEngineGDIplus"},
    {"Snowbound", "ZYNMMRasterEngineSB", "GetEngineSB"},
    {"ImageMagick", "ZYNMMRasterEngineIM", "GetEngineIM"},
};

// What one reader made of a file: nothing, or the size and RGBA pixels.
struct Reading
{
    std::string reader;
    bool read = false;
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
};

void Take(Reading &r, ZYNPixelImage *image)
{
    if (!image)
        return;
    r.read = true;
    image->GetSize(r.width, r.height);
    if (ZYNPixelImage *rgba = image->Duplicate(RGBA))
    {
        if (const unsigned char *p = rgba->GetPixelsToRead())
            r.rgba.assign(p, p + size_t(r.width) * r.height * 4);
        rgba->Release();
    }
    image->Release();
}

bool Lossless(const std::string &path)
{
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext != ".jpg" && ext != ".jpeg" && ext != ".jfif";
}

// Largest channel difference where both pixels are not fully transparent.
int Difference(const Reading &a, const Reading &b)
{
    if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size())
        return 1000;
    int worst = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4)
    {
        if (a.rgba[i + 3] == 0 && b.rgba[i + 3] == 0)
            continue;
        for (int c = 0; c < 4; ++c)
            worst = std::max(worst, std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])));
    }
    return worst;
}

// The work of one file, in the child: 0 when the readers agree, 3 when two
// of them disagree on a lossless file.
int SweepFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Reading> readings;

    Reading front{"CreateFromFile"};
    Take(front, ZYNPixelImage::CreateFromFile(ZYNString(path.c_str()), READ_WRITE, 0));
    readings.push_back(front);
    for (Engine &e : g_engines)
    {
        Reading r{e.name};
        if (e.engine && !bytes.empty())
        {
            ZYNPixelImage *image = nullptr;
            HRESULT hr = e.engine->Read(nullptr, bytes.data(), int(bytes.size()), image, 0);
            if (FAILED(hr) && image)
            {
                image->Release();
                image = nullptr;
            }
            Take(r, image);
        }
        readings.push_back(r);
    }
    Reading bridge{"bridge"};
    ZYNGDIPlus_RM_SetActivation(ZYNGDIPlusOn_RMOff);
    ZYNPixelImage *image = nullptr;
    if (SUCCEEDED(ZYNReadImageGDIPlus(ZYNUnicodeString(path.c_str()), image, 0)))
        Take(bridge, image);
    else if (image)
        image->Release();
    ZYNGDIPlus_RM_SetActivation(ZYNGDIPlusOff_RMOn);
    readings.push_back(bridge);

    std::string line = path + ":";
    const Reading *first = nullptr;
    int status = 0;
    for (const Reading &r : readings)
    {
        line += " " + r.reader + (r.read ? "=" + std::to_string(r.width) + "x" + std::to_string(r.height) : "=no");
        if (!r.read)
            continue;
        if (!first)
            first = &r;
        else if (Lossless(path) && Difference(*first, r) != 0)
        {
            line += "(differs from " + first->reader + ")";
            status = 3;
        }
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return status;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s SAMPLES-FOLDER [SECONDS-PER-FILE]\n", argv[0]);
        return 2;
    }
    const unsigned seconds = argc > 2 ? unsigned(std::atoi(argv[2])) : 30u;
    std::error_code ec;
    if (!fs::is_directory(argv[1], ec))
    {
        std::printf("sweep: no samples at %s, nothing to do\n", argv[1]);
        return 0;
    }
    std::vector<std::string> files;
    for (auto it = fs::recursive_directory_iterator(argv[1], ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
    {
        const std::string ext = it->path().extension().string();
        if (it->is_regular_file(ec) && ext != ".md" && ext != ".txt")
            files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    for (Engine &e : g_engines)
        if (auto make = reinterpret_cast<ZYNMMGetEngineFunction>(
                ZYNThrLibraryManager::GetFunctionAddress(e.library, e.factory)))
            e.engine = make();

    int failed = 0, crashed = 0, hung = 0, differ = 0;
    for (const std::string &path : files)
    {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0)
        {
            alarm(seconds);
            std::_Exit(SweepFile(path));
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child)
        {
            std::printf("%s: could not run\n", path.c_str());
            ++failed;
            continue;
        }
        if (WIFSIGNALED(status))
        {
            const bool timeout = WTERMSIG(status) == SIGALRM;
            std::printf("%s: %s (signal %d)\n", path.c_str(), timeout ? "HANG" : "CRASH", WTERMSIG(status));
            ++(timeout ? hung : crashed);
            ++failed;
        }
        else if (WEXITSTATUS(status) == 3)
        {
            ++differ;
            ++failed;
        }
        else if (WEXITSTATUS(status) != 0)
        {
            std::printf("%s: FAILED (exit %d: a sanitizer report or an abort)\n", path.c_str(), WEXITSTATUS(status));
            ++crashed;
            ++failed;
        }
    }
    std::printf("sweep: %zu files, %d crashed or reported, %d hung, %d read differently\n", files.size(), crashed, hung,
                differ);
    return failed ? 1 : 0;
}
