// zynpix convert: reads an image file through the file front end (every
// format an engine reads) and writes it by format name through
// WritePixelImageToFile, which writes a temporary file and puts it in place
// only once it is whole: a failed conversion leaves nothing at the output
// path, and an existing file there untouched.
#include "ZynpixCommands.h"
#include "ZynpixFiles.h"
#include "ZYNFormatPlugins.h"
#include "ZYNPixelImage.h"

#include <cstdio>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
struct Options
{
    std::string in, out, format;
    // Many files into a folder: inputs, the folder, the writer name, workers.
    std::vector<std::string> inputs;
    std::string folder, to;
    int jobs = 1;
};

int Usage(const char *why)
{
    std::fprintf(stderr, "zynpix convert: %s\n", why);
    std::fprintf(stderr, "usage: zynpix convert IN OUT [--format NAME]\n"
                         "       zynpix convert FILE... --to NAME DIR [--jobs N]\n");
    return 2;
}

int Help()
{
    std::printf("usage: zynpix convert IN OUT [--format NAME]\n"
                "       zynpix convert FILE... --to NAME DIR [--jobs N]\n"
                "  reads IN (any format an engine reads) and writes OUT in the format NAME of the\n"
                "  filter list (zynpix formats --files), or in the one its extension names:\n"
                "  .bmp BMP, .png PNG, .jpg JPEG (JPEG_FAIR, JPEG_HIGH for other qualities),\n"
                "  .tif TIFF (TIFFG4, TIFFTCPB, TIFFINDEX, ...), .tga TGA, .pcx PCX, .hdr HDR, ...\n"
                "  With --to, every FILE is written into the folder DIR as NAME, under its own name\n"
                "  with NAME's extension (a second file of the same name gets -2, -3, ...), by N\n"
                "  worker processes at once; a progress line goes to a terminal.\n"
                "examples: zynpix convert scan.png scan.tif --format TIFFG4\n"
                "          zynpix convert photos/*.jpg --to PNG out/ --jobs 4\n");
    return 0;
}

// 0 when the arguments are sound, else the usage exit code; -1 for --help.
int Parse(const std::vector<std::string> &args, Options &o)
{
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--help") return -1;
        if (a == "--format" || a == "--to" || a == "--jobs") {
            if (i + 1 >= args.size()) return Usage((a + " needs a value").c_str());
            const std::string &value = args[++i];
            if (a == "--format") o.format = value;
            else if (a == "--to") o.to = value;
            else if (!zynpix::ParseInt(value, 1, 256, o.jobs)) return Usage("--jobs takes a number from 1 to 256");
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage(("unknown option " + a).c_str());
        } else {
            files.push_back(a);
        }
    }
    if (!o.to.empty()) {
        if (!o.format.empty()) return Usage("--to names the format: give --format or --to, not both");
        if (files.size() < 2) return Usage("give the files to convert and the folder to write them into");
        o.folder = files.back();
        files.pop_back();
        o.inputs = files;
        return 0;
    }
    if (o.jobs != 1) return Usage("--jobs is for converting many files with --to");
    if (files.size() != 2) return Usage("give one input and one output file");
    o.in = files[0];
    o.out = files[1];
    return 0;
}

int Fail(const std::string &path, const std::string &reason)
{
    std::fprintf(stderr, "zynpix convert: %s: %s\n", path.c_str(), reason.c_str());
    return 1;
}

// One file: IN read and written as FORMAT at OUT.  The exit code.
int ConvertOne(const std::string &in, const std::string &out, const std::string &format);
int ConvertMany(const Options &o);

int RunConvert(const std::vector<std::string> &args)
{
    Options o;
    const int parsed = Parse(args, o);
    if (parsed < 0) return Help();
    if (parsed) return parsed;
    if (!o.to.empty()) return ConvertMany(o);
    if (o.format.empty()) o.format = zynpix::FormatOfExtension(zynpix::LowerExtension(o.out));
    if (o.format.empty())
        return Usage("the output's extension names no format the library writes: give --format NAME");
    return ConvertOne(o.in, o.out, o.format);
}

int ConvertOne(const std::string &in, const std::string &out, const std::string &formatName)
{
    Options o;
    o.in = in;
    o.out = out;
    o.format = formatName;

    // The output may be replaced, never a folder, pipe or device.
    struct stat st;
    if (stat(o.out.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return Fail(o.out, S_ISDIR(st.st_mode) ? "is a folder" : "not a regular file");
    if (!zynpix::IsRegularNonEmpty(o.in)) return Fail(o.in, zynpix::ReadFailureReason(o.in));

    ZYNPixelImage *image = ZYNPixelImage::CreateFromFile(ZYNString(o.in.c_str()), READ_ONLY, 0);
    if (!image) return Fail(o.in, zynpix::LastError());
    const ZYNString format(o.format.c_str());
    const ZYNUnicodeString target(o.out.c_str());
    const int result = WritePixelImageToFile(image, &format, &target);
    int w = 0, h = 0;
    image->GetSize(w, h);
    const ZYNPixelImageFormat pixels = image->GetFormat();
    image->Release();
    if (result != 0) return Fail(o.out, "cannot write " + o.format + " here: " + zynpix::LastError());
    std::printf("%s -> %s (%s, %d x %d %s)\n", o.in.c_str(), o.out.c_str(), o.format.c_str(), w, h, _GetFormat(pixels));
    std::fflush(stdout);
    return 0;
}

// The extension of the first writer row of the filter list with that name.
std::string ExtensionOfFormat(const std::string &name)
{
    ZYNListValZYNString formats, access, extensions;
    ZYNPixelImage::GetFileFormatList(formats);
    ZYNPixelImage::GetFileRWList(access);
    ZYNPixelImage::GetFileExtensionList(extensions);
    for (int i = 1; i <= formats.Size() && i <= access.Size() && i <= extensions.Size(); ++i)
        if (formats[i].Std() == name && access[i].Std().find('W') != std::string::npos) return extensions[i].Std();
    return "";
}

// The output of every input, decided before any work starts so that the
// names do not depend on the order in which workers finish.
std::vector<std::string> OutputNames(const Options &o, const std::string &extension)
{
    std::vector<std::string> names;
    std::set<std::string> used;
    for (const std::string &in : o.inputs) {
        std::string stem = in.substr(in.find_last_of('/') == std::string::npos ? 0 : in.find_last_of('/') + 1);
        const size_t dot = stem.find_last_of('.');
        if (dot != std::string::npos && dot > 0) stem.erase(dot);
        std::string name = o.folder + "/" + stem + "." + extension;
        for (int n = 2; used.count(name); ++n) name = o.folder + "/" + stem + "-" + std::to_string(n) + "." + extension;
        used.insert(name);
        names.push_back(name);
    }
    return names;
}

// Files in worker processes: the library's process-wide state (last error,
// filter list, administrator) is not for two threads at once, so each file
// is converted in a child process of its own, at most o.jobs at a time.
int ConvertMany(const Options &o)
{
    struct stat st;
    if (stat(o.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(o.folder, "is not a folder");
    const std::string extension = ExtensionOfFormat(o.to);
    if (extension.empty()) return Usage(("no writer is named " + o.to + " (zynpix formats --files)").c_str());
    const std::vector<std::string> outputs = OutputNames(o, extension);
    const bool progress = isatty(STDERR_FILENO);
    size_t next = 0, done = 0, failed = 0, running = 0;
    std::fflush(stdout);
    while (done < o.inputs.size()) {
        while (running < static_cast<size_t>(o.jobs) && next < o.inputs.size()) {
            const pid_t child = fork();
            if (child == 0) _exit(ConvertOne(o.inputs[next], outputs[next], o.to));
            if (child < 0) {
                // No worker could be made: this file is done here, in order.
                if (ConvertOne(o.inputs[next], outputs[next], o.to) != 0) ++failed;
                ++done;
            } else {
                ++running;
            }
            ++next;
        }
        if (running == 0) continue;
        int status = 0;
        if (wait(&status) < 0) break;
        --running;
        ++done;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
        if (progress) std::fprintf(stderr, "\r[%zu/%zu] %zu failed", done, o.inputs.size(), failed);
    }
    if (progress) std::fprintf(stderr, "\n");
    std::printf("%zu files, %zu converted, %zu failed\n", o.inputs.size(), o.inputs.size() - failed, failed);
    return failed ? 1 : 0;
}
} // namespace

ZYNPIX_COMMAND("convert", "IN OUT [--format NAME] | FILE... --to NAME DIR [--jobs N]",
               "convert image files to any format the library writes",
               RunConvert);
