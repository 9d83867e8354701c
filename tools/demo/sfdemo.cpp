// The scriptforge part of the demo: the compiler run through its command line, as its users run
// it, on a small compute-script module (tools/demo/scriptforge/kernels.c, compiled to bitcode with
// clang-14 at build time against the runtime library's API). It compiles the module as it is, then wrapped in a recompile
// container that keeps one kernel and fixes the properties of one allocation as run-time
// constants, then an input that is no module; it prints what each run wrote. Each run works in a
// directory of its own, on files named relative to it, as the command lines shown say.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "demo_report.h"

using demo::Check;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

struct Run {
    int status = -1;
    std::string out, err;
    bool Succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    bool Aborted() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT; }
};

// Runs scriptforge with its arguments in dir; its standard output and error are captured in files
// there.
Run Scriptforge(const std::string& dir, const std::vector<std::string>& args) {
    const std::string outPath = dir + "/stdout", errPath = dir + "/stderr";
    Run run;
    const pid_t pid = fork();
    if (pid == 0) {
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);  // a failing run aborts, as it should: no core file
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (chdir(dir.c_str()) != 0) _exit(127);
        std::vector<char*> argv{const_cast<char*>(SFDEMO_SCRIPTFORGE)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(SFDEMO_SCRIPTFORGE, argv.data());
        _exit(127);
    }
    if (pid > 0) waitpid(pid, &run.status, 0);
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    return run;
}

void PrintLines(const std::string& text, const char* prefix) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) std::printf("%s%s\n", prefix, line.c_str());
}

// The module's kernels: each function the source defines at the start of a line ("void name(")
// through its closing brace.
void PrintKernels(const std::string& source, const char* prefix) {
    std::istringstream in(source);
    bool inKernel = false, first = true;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("void ", 0) == 0) {
            if (!first) std::printf("\n");
            inKernel = true;
            first = false;
        }
        if (inKernel) std::printf("%s%s\n", prefix, line.c_str());
        if (line == "}") inKernel = false;
    }
}

// The command line as the demo gives it, on one line.
void ShowCommand(const std::vector<std::string>& args) {
    std::printf("  $ scriptforge");
    for (const std::string& a : args) std::printf(" %s", a.c_str());
    std::printf("\n");
}

void PutU32(std::string* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A recompile container: magic, bitcode size and bytes, kernel index, record count and the 28-byte
// records (slot, element size, width, height, depth, x stride, y stride), little-endian.
std::string Container(const std::string& bitcode, uint32_t kernel, const std::vector<std::vector<int32_t>>& records) {
    std::string c;
    PutU32(&c, 0xABCDC0DEu);
    PutU32(&c, static_cast<uint32_t>(bitcode.size()));
    c += bitcode;
    PutU32(&c, kernel);
    PutU32(&c, static_cast<uint32_t>(records.size()));
    for (const std::vector<int32_t>& r : records) {
        for (int32_t word : r) PutU32(&c, static_cast<uint32_t>(word));
    }
    return c;
}

}  // namespace

int main() {
    demo::Heading("scriptforge", "the compute-script kernel compiler, run through its command line");
    const char* tmp = std::getenv("TMPDIR");
    std::string dirPattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sfdemo_XXXXXX";
    std::vector<char> dirName(dirPattern.begin(), dirPattern.end());
    dirName.push_back('\0');
    if (!Check(mkdtemp(dirName.data()) != nullptr, "a working directory")) return demo::Finish("scriptforge");
    const std::string dir = dirName.data();

    demo::Section("The module");
    std::printf("  %s, compiled to bitcode by clang-14 at build time; its two kernels:\n",
                demo::Shown(SFDEMO_SOURCE).c_str());
    PrintKernels(ReadFile(SFDEMO_SOURCE), "    ");
    const std::string bitcode = ReadFile(SFDEMO_BITCODE);
    Check(bitcode.size() > 4 && bitcode.compare(0, 4, "BC\xC0\xDE") == 0 && WriteFile(dir + "/kernels.bc", bitcode),
          "%zu bytes of bitcode, kernels.bc in the working directory", bitcode.size());

    demo::Section("Compiled as it is");
    const std::vector<std::string> plain = {"-i", "kernels.bc", "-o", "kernels.out"};
    ShowCommand(plain);
    Run run = Scriptforge(dir, plain);
    PrintLines(run.out, "    ");
    std::string code = ReadFile(dir + "/kernels.out");
    Check(run.Succeeded() && run.out == "All done.\n", "exit status 0 and \"All done.\"");
    // The listing names every function of the linked module: the kernels and the whole runtime
    // library. It shows the kernels, the runtime functions they call and the count.
    const char* const calls[] = {"_Z18rsGetElementAt_int13rs_allocationjj", "_Z18rsSetElementAt_int13rs_allocationijj",
                                 "_Z21rsGetElementAt_uchar413rs_allocationjj", "_Z14convert_float4Dv4_h",
                                 "_Z12rsMatrixLoadP12rs_matrix4x4PKf", "_Z16rsMatrixMultiplyPK12rs_matrix4x4Dv4_f",
                                 "_Z14convert_uchar4Dv4_f", "_Z21rsSetElementAt_uchar413rs_allocationDv4_hjj"};
    std::printf("  it wrote %zu bytes of code for the GPU target; from its listing:\n", code.size());
    bool allCalled = true;
    std::istringstream listing(code);
    for (std::string line; std::getline(listing, line);) {
        bool shown = line.rfind("VSCRS ", 0) == 0 || line.rfind("kernel ", 0) == 0 || line.rfind("functions ", 0) == 0 ||
                     line.rfind("function brighten ", 0) == 0 || line.rfind("function tint ", 0) == 0;
        for (const char* call : calls) shown = shown || line.rfind(std::string("function ") + call + " ", 0) == 0;
        if (shown) std::printf("    %s\n", line.c_str());
    }
    for (const char* call : calls) allCalled = allCalled && code.find(std::string("function ") + call + " ") != std::string::npos;
    Check(code.rfind("VSCRS vsc ", 0) == 0 && code.find("kernel 0 \"brighten\"") != std::string::npos &&
              code.find("kernel 1 \"tint\"") != std::string::npos && allCalled,
          "the 32-bit target \"vsc\", both kernels, and the runtime functions they call (element access, "
          "conversions, a matrix product) linked in");

    demo::Section("Recompiled for one kernel with run-time constants");
    const std::string container = dir + "/tint.recompile";
    // Kernel 1 ("tint"), its allocation in slot 0 fixed at 64 x 32 pixels of 4 bytes, rows of 256 bytes.
    WriteFile(container, Container(bitcode, 1, {{0, 4, 64, 32, 1, 4, 256}}));
    const std::vector<std::string> recompile = {"-i", "tint.recompile", "-o", "tint.out"};
    ShowCommand(recompile);
    run = Scriptforge(dir, recompile);
    PrintLines(run.out, "    ");
    code = ReadFile(dir + "/tint.out");
    Check(run.Succeeded(), "exit status 0");
    std::printf("  its listing's kernels and run-time constants:\n");
    std::istringstream lines(code);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("kernel ", 0) == 0 || line.rfind("runtime-constant ", 0) == 0) std::printf("    %s\n", line.c_str());
    }
    std::printf("  (the container keeps kernel 1: every other entry of the module's kernel list is renamed \".\", so\n"
                "  that \"tint\" keeps its index; the constant fixes the allocation in slot 0: elements of 4 bytes,\n"
                "  64 x 32 x 1 of them, strides 4 and 256 bytes)\n");
    Check(code.find("kernel 0 \".\"\nkernel 1 \"tint\"\n") != std::string::npos &&
              code.find("runtime-constant 0 ") != std::string::npos && code.find(" 64 32 1 4 256\n") != std::string::npos,
          "only \"tint\" is kept, and slot 0's 64 x 32 x 1 shape and strides are recorded");

    demo::Section("An input that is no module");
    const std::string junk = dir + "/junk.bc";
    WriteFile(junk, "this is not a module\n");
    const std::vector<std::string> bad = {"-i", "junk.bc", "-o", "junk.out"};
    ShowCommand(bad);
    run = Scriptforge(dir, bad);
    // scriptforge logs at error priority and without a tag; a parse failure is one record, the
    // failure with the parser's message. The log echoes each record as "E/TAG: TEXT".
    std::vector<std::string> records;
    bool untagged = true;
    std::istringstream err(run.err);
    for (std::string line; std::getline(err, line);) {
        untagged = untagged && line.rfind("E/: ", 0) == 0;
        records.push_back(line.substr(line.find(": ") == std::string::npos ? 0 : line.find(": ") + 2));
    }
    std::printf("  it aborted; its record in the Android log (error priority, no tag: scriptforge sets none), the\n"
                "  failure with the parser's message:\n");
    for (const std::string& record : records) std::printf("    \"%s\"\n", record.c_str());
    const std::string opening = "Could not open the module: ";
    Check(run.Aborted() && untagged && records.size() == 1 && records[0].rfind(opening, 0) == 0 &&
              records[0].size() > opening.size(),
          "it logs why it failed, in one record, and aborts");

    for (const char* name :
         {"stdout", "stderr", "kernels.bc", "kernels.out", "tint.recompile", "tint.out", "junk.bc", "junk.out"}) {
        std::remove((dir + "/" + name).c_str());
    }
    rmdir(dir.c_str());
    return demo::Finish("scriptforge");
}
