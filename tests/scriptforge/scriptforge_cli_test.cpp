// Runs the scriptforge program as its users do (command line, files, standard input) and checks
// its exit status, standard output, the Android log line it writes and the code it emits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

// Carries one finished child process back to a test. The output strings are copies taken after the
// child ended, so a later run that overwrites the capture files leaves an earlier ProgramRun
// intact.
struct ProgramRun {
    // The raw word from waitpid, not an exit code: it has to be read through the W* macros, as the
    // two methods below do.
    int status = 0;
    std::string out;
    std::string err;
    // True when SIGABRT ended the process. An exit with a nonzero code is neither Aborted nor
    // Succeeded, so tests of fatal errors ask for this rather than for a mere lack of success.
    bool Aborted() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT; }
    bool Succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Reads the bytes unchanged in binary mode. A file that can't be opened gives an empty string and
// no error, so callers that look for the absence of text must first make sure that the file was
// written.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Truncates first, because the loops below write to the same path for case after case and a
// shorter input must not keep the tail of a longer one.
void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// Builds the path of a prepared bitcode module. SF_BITCODE_DIR is a string macro that has to be
// defined when this test is compiled, as do SCRIPTFORGE_PATH, SF_CLANG and SF_KERNEL_FLAGS.
std::string Bitcode(const std::string& name) { return std::string(SF_BITCODE_DIR) + "/" + name + ".bc"; }

// Gives each test a working directory and a way to run a program in a child process. The gtest
// library constructs a new fixture object per test, so names such as "in" and "out" are reused
// between the runs of one test through the same dir_.
class ScriptforgeTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir_.File(name); }

    // Runs scriptforge with args; stdin comes from stdinPath ("" = /dev/null).
    ProgramRun Exec(const std::vector<std::string>& args, const std::string& stdinPath = "") {
        return Run(SCRIPTFORGE_PATH, args, stdinPath);
    }

    // Runs the program with args.
    ProgramRun Run(const char* program, const std::vector<std::string>& args, const std::string& stdinPath = "") {
        // Both streams go to files rather than pipes, so a child that writes a lot can't block on
        // a full pipe while the parent sits in waitpid. The two names are the same for each run,
        // and O_TRUNC below clears what the previous run left.
        std::string outPath = Path("stdout"), errPath = Path("stderr");
        pid_t pid = fork();
        if (pid == 0) {
            // Many tests expect the program to abort, and a zero core limit keeps those aborts
            // from leaving core files. The limit is set in the child, so the test process keeps
            // its own.
            struct rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            int in = open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY);
            int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // The redirections replace descriptors 0, 1 and 2, which survive execv, so the program
            // starts with its standard streams already on the chosen files.
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            // execv wants a null-terminated array of char*, with the program's name in front. The
            // pointers refer to the strings in args, which stay alive in the child until execv
            // replaces its memory.
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program, argv.data());
            // Reached when execv fails. _exit ends the child at once, without the exit handlers
            // and buffered output it inherited from the test process, and 127 makes Succeeded()
            // false.
            _exit(127);
        }
        ProgramRun r;
        // The wait comes before the files are read: once the child has ended, all that it wrote to
        // them is there.
        waitpid(pid, &r.status, 0);
        r.out = ReadFile(outPath);
        r.err = ReadFile(errPath);
        return r;
    }

    const test_support::TempDirectory dir_;
};

// First word of a recompile container. PutU32 stores it as the bytes DE C0 CD AB, which is how the
// hand-written container in the failure cases begins.
const uint32_t kMagic = 0xABCDC0DEu;

// Appends v with its lowest byte first, whatever the byte order of the host: shifts of 0, 8, 16
// and 24 pick the bytes in turn. For example 64 becomes 40 00 00 00.
void PutU32(std::string* s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s->push_back(char((v >> (8 * i)) & 0xFF));
}

// One run-time constant of a container. The tests fill it by position, so the order of the fields
// matters to each braced list as well as to the words that Container writes.
struct Record {
    uint32_t slot, elementSize, width, height, depth;
    // Strides may be negative. They are stored as the same 32 bits in unsigned form: -4096 becomes
    // 0xFFFFF000, written as 00 F0 FF FF.
    int32_t strideX, strideY;
};

// Lays out a container without padding: magic, bitcode size, bitcode, index of the kernel to keep,
// record count, then seven words (28 bytes) per record. The failure cases patch its result at
// fixed places: the size is at bytes 4 to 7, and with no records the count is the last four bytes.
std::string Container(const std::string& bitcode, uint32_t kernelIndex, const std::vector<Record>& records) {
    std::string c;
    PutU32(&c, kMagic);
    PutU32(&c, uint32_t(bitcode.size()));
    c += bitcode;
    PutU32(&c, kernelIndex);
    PutU32(&c, uint32_t(records.size()));
    for (const Record& r : records) {
        // The casts are required as well as harmless to the bits: a braced list in a range-for
        // must hold a single type, and the strides are int32_t.
        for (uint32_t w : {r.slot, r.elementSize, r.width, r.height, r.depth, uint32_t(r.strideX), uint32_t(r.strideY)})
            PutU32(&c, w);
    }
    return c;
}

TEST_F(ScriptforgeTest, PlainBitcodeCompilesForBothTargets) {
    struct Case {
        const char* bitcode;
        // Ends with a newline, so the comparison covers the whole first line of the listing and a
        // longer line with the same beginning fails.
        const char* header;
    } cases[] = {{"kernel_armv7-none-linux-gnueabi", "VSCRS vsc triple=vsc mode=1 relaxed=0\n"},
                 {"kernel_aarch64-none-linux-gnueabi", "VSCRS vsc64 triple=vsc64 mode=1 relaxed=0\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitcode);
        ProgramRun r = Exec({"-i", Bitcode(c.bitcode), "-o", Path("out")});
        ASSERT_TRUE(r.Succeeded()) << r.err;
        EXPECT_EQ(r.out, "All done.\n");
        EXPECT_EQ(r.err, "");
        std::string code = ReadFile(Path("out"));
        // rfind with start position 0 can match at the very beginning or not at all, which makes
        // it a prefix test; the listing is printed when it fails.
        EXPECT_EQ(code.rfind(c.header, 0), 0u) << code;
        // The trailing space in this and the following names closes the symbol, so a function
        // whose name merely begins with the same letters doesn't count.
        EXPECT_NE(code.find("function root "), std::string::npos);
        // Builtins were linked in: the kernel's callees are now defined.
        EXPECT_NE(code.find("function _Z18rsGetElementAt_int13rs_allocationjj "), std::string::npos);
        EXPECT_NE(code.find("function _Z18rsSetElementAt_int13rs_allocationijj "), std::string::npos);
        EXPECT_NE(code.find("function _Z9rsGetDimXPK19rs_kernel_context_t "), std::string::npos);
        // Plain bitcode never gets run-time constants.
        EXPECT_EQ(code.find("runtime-constant"), std::string::npos);
    }
}

// The kernel compile line warns where a 64-bit value is narrowed to 32 bits: on "vsc" the keyword
// long is the 32-bit target's C type, so a long that holds an element of the API's 64-bit long
// keeps its low half, and the warning says so; a long long or int64_t keeps it whole, and on
// "vsc64" long is 64-bit. A warning, not an error: the kernel still compiles.
TEST_F(ScriptforgeTest, TheKernelCompileLineWarnsWhereALongNarrowsA64BitElement) {
    const struct {
        const char* scalar;
        const char* triple;
        bool warns;
    } cases[] = {
        {"long", "armv7-none-linux-gnueabi", true},        {"long long", "armv7-none-linux-gnueabi", false},
        {"int64_t", "armv7-none-linux-gnueabi", false},    {"long", "aarch64-none-linux-gnueabi", false},
        {"int64_t", "aarch64-none-linux-gnueabi", false},
    };
    // SF_KERNEL_FLAGS packs the compile line's options into one string with '|' between them.
    // Splitting on that character leaves an option that contains spaces in one piece.
    std::vector<std::string> flags;
    std::stringstream line(SF_KERNEL_FLAGS);
    for (std::string flag; std::getline(line, flag, '|');) flags.push_back(flag);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scalar) + " on " + c.triple);
        WriteFile(Path("triple.c"), std::string("#include \"rs_api.h\"\n"
                                                "void triple(rs_allocation a, uint32_t x) {\n    ") +
                                        c.scalar +
                                        " v = rsGetElementAt_long(a, x);\n"
                                        "    rsSetElementAt_long(a, v * 3, x);\n"
                                        "}\n");
        std::vector<std::string> args = {"-target", c.triple, "-O1", "-ffreestanding", "-nostdinc"};
        args.insert(args.end(), flags.begin(), flags.end());
        args.insert(args.end(), {"-emit-llvm", "-c", Path("triple.c"), "-o", Path("triple.bc")});
        const ProgramRun r = Run(SF_CLANG, args);
        EXPECT_TRUE(r.Succeeded()) << r.err;
        // Position and message must both appear: the message names the API's type and its
        // underlying long long, so a narrowing of some other type doesn't pass for the expected
        // one.
        const bool warned = r.err.find("triple.c:3:") != std::string::npos &&
                            r.err.find("implicit conversion loses integer precision: 'rs_long' (aka 'long long') "
                                       "to 'long' [-Wshorten-64-to-32]") != std::string::npos;
        EXPECT_EQ(warned, c.warns) << r.err;
        // Where no warning is due, stderr has to be empty, which also catches unrelated
        // diagnostics that the flag set might cause.
        if (!c.warns) {
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST_F(ScriptforgeTest, OnlyTheThirtyTwoBitLibraryHasGraphicsGetters) {
    // Both runs are asserted before the listings are searched. Without that, a failed 64-bit run
    // would leave no file, ReadFile would return an empty string and the check for absence would
    // pass for the wrong reason.
    ASSERT_TRUE(Exec({"-i", Bitcode("kernel_armv7-none-linux-gnueabi"), "-o", Path("o32")}).Succeeded());
    ASSERT_TRUE(Exec({"-i", Bitcode("kernel_aarch64-none-linux-gnueabi"), "-o", Path("o64")}).Succeeded());
    const std::string getter = "function _Z27rsgProgramRasterGetCullMode17rs_program_raster ";
    EXPECT_NE(ReadFile(Path("o32")).find(getter), std::string::npos);
    EXPECT_EQ(ReadFile(Path("o64")).find(getter), std::string::npos);
}

// The functions a listing says are defined ("function <name> instructions=<n>").
std::set<std::string> ListedFunctions(const std::string& code) {
    std::set<std::string> names;
    std::istringstream lines(code);
    for (std::string line; std::getline(lines, line);) {
        // Lines of other kinds, such as the header, "kernel" and "runtime-constant" lines, are
        // passed over.
        if (line.rfind("function ", 0) != 0) continue;
        // The name starts after the nine characters of "function " and runs to the next space. In
        // "function root instructions=5" that space is at 13, and 13 - 9 gives the four letters of
        // root.
        names.insert(line.substr(9, line.find(' ', 9) - 9));
    }
    return names;
}

// Empty lines are dropped, so a blank line in a list of symbols doesn't turn into a symbol with an
// empty name.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// The 64-bit integers in a symbol: "long" and "ulong" are "long long" and "unsigned long long" on
// the 32-bit target ('@' and '#' stand for their letters).
std::string ForTarget(std::string symbol, bool is64) {
    for (char& c : symbol) {
        if (c == '@') c = is64 ? 'l' : 'x';
        if (c == '#') c = is64 ? 'm' : 'y';
    }
    return symbol;
}

// The module calling every family is compiled for both targets; each family's calls are defined in
// the listing (with the symbols the API's declarations give them), and so is every runtime
// function the module calls (the callees clang left undefined in its bitcode).
TEST_F(ScriptforgeTest, EveryRuntimeFamilyIsLinkedForBothTargets) {
    // Each symbol is a full mangled name and must match exactly, so a builtin that is defined with
    // other parameter types counts as lacking.
    struct Family {
        const char* name;
        std::vector<std::string> symbols;  // '@', '#': the 64-bit integers' letters
    } families[] = {
        {"element access",
         {"_Z21rsGetElementAt_uchar413rs_allocationjj", "_Z21rsSetElementAt_uchar413rs_allocationDv4_hjj",
          "_Z20rsGetElementAt_float13rs_allocationj", "_Z22rsSetElementAt_double313rs_allocationDv3_djjj",
          "_Z20rsSetElementAt_long213rs_allocationDv2_@j", "_Z20rsSetElementAt_half413rs_allocationDv4_Dhjj",
          "_Z23rsAllocationVLoadX_int313rs_allocationjj", "_Z27rsAllocationVStoreX_ushort213rs_allocationDv2_tjjj",
          "_Z14rsGetElementAt13rs_allocationjj", "_Z25rsGetElementAtYuv_uchar_U13rs_allocationjj",
          "_Z23rsAllocationCopy2DRange13rs_allocationjjj26rs_allocation_cubemap_facejjS_jjjS0_"}},
        {"launch, allocation and element queries",
         {"_Z9rsGetDimXPK19rs_kernel_context_t", "_Z16rsGetDimHasFacesPK19rs_kernel_context_t",
          "_Z14rsGetDimArray3PK19rs_kernel_context_t", "_Z9rsGetFacePK19rs_kernel_context_t",
          "_Z21rsAllocationGetDimLOD13rs_allocation", "_Z22rsAllocationGetElement13rs_allocation",
          "_Z26rsElementGetSubElementName10rs_elementjPcj", "_Z22rsElementGetVectorSize10rs_element",
          "__rsLaunchCoordinate"}},
        {"conversions",
         {"_Z14convert_float4Dv4_h", "_Z14convert_float3Dv3_i", "_Z14convert_float2Dv2_d", "_Z14convert_float4Dv4_Dh",
          "_Z14convert_ulong4Dv4_@", "_Z15convert_double4Dv4_#", "_Z13convert_char4Dv4_t",
          "_Z15convert_ushort4Dv4_h"}},
        {"matrices",
         {"_Z12rsMatrixLoadP12rs_matrix4x4PKf", "_Z12rsMatrixLoadP12rs_matrix4x4PK12rs_matrix3x3",
          "_Z20rsMatrixLoadIdentityP12rs_matrix4x4", "_Z11rsMatrixSetP12rs_matrix4x4jjf",
          "_Z11rsMatrixGetPK12rs_matrix4x4jj", "_Z16rsMatrixMultiplyP12rs_matrix4x4PKS_",
          "_Z20rsMatrixLoadMultiplyP12rs_matrix3x3PKS_S2_", "_Z17rsMatrixTransposeP12rs_matrix2x2",
          "_Z15rsMatrixInverseP12rs_matrix4x4", "_Z24rsMatrixInverseTransposeP12rs_matrix4x4",
          "_Z14rsMatrixRotateP12rs_matrix4x4ffff", "_Z13rsMatrixScaleP12rs_matrix4x4fff",
          "_Z17rsMatrixTranslateP12rs_matrix4x4fff", "_Z17rsMatrixLoadOrthoP12rs_matrix4x4ffffff",
          "_Z19rsMatrixLoadFrustumP12rs_matrix4x4ffffff", "_Z23rsMatrixLoadPerspectiveP12rs_matrix4x4ffff",
          "_Z16rsMatrixMultiplyPK12rs_matrix4x4Dv4_f", "_Z16rsMatrixMultiplyPK12rs_matrix3x3Dv3_f",
          "_Z16rsMatrixMultiplyPK12rs_matrix2x2Dv2_f"}},
        {"atomics",
         {"_Z11rsAtomicAddPVii", "_Z11rsAtomicSubPVii", "_Z11rsAtomicAndPVii", "_Z10rsAtomicOrPVii",
          "_Z11rsAtomicXorPVii", "_Z11rsAtomicIncPVi", "_Z11rsAtomicDecPVi", "_Z11rsAtomicMaxPVii",
          "_Z11rsAtomicMinPVii", "_Z11rsAtomicCasPViii", "_Z11rsAtomicAddPVjj", "_Z11rsAtomicMaxPVjj",
          "_Z11rsAtomicCasPVjjj", "_Z11rsAtomicIncPVj"}},
        {"colours",
         {"_Z17rsPackColorTo8888Dv4_f", "_Z17rsPackColorTo8888Dv3_f", "_Z17rsPackColorTo8888fff",
          "_Z17rsPackColorTo8888ffff", "rsUnpackColor8888", "_Z18rsYuvToRGBA_float4hhh",
          "_Z18rsYuvToRGBA_uchar4hhh"}},
        {"clamp, fraction and random numbers",
         {"_Z7rsClampccc", "_Z7rsClampjjj", "_Z7rsClampsss", "_Z6rsFracf", "_Z6rsRandi", "_Z6rsRandii",
          "_Z6rsRandf", "_Z6rsRandff"}},
        {"frustum tests",
         {"_Z22rsExtractFrustumPlanesPK12rs_matrix4x4PDv4_fS3_S3_S3_S3_S3_",
          "_Z19rsIsSphereInFrustumPDv4_fS0_S0_S0_S0_S0_S0_"}},
        {"debug output",
         {"_Z7rsDebugPKcc", "_Z7rsDebugPKcDv4_h", "_Z7rsDebugPKcDv3_s", "_Z7rsDebugPKcDv2_t", "_Z7rsDebugPKci",
          "_Z7rsDebugPKcDv4_j", "_Z7rsDebugPKc@", "_Z7rsDebugPKcDv2_#", "_Z7rsDebugPKcDh", "_Z7rsDebugPKcDv3_f",
          "_Z7rsDebugPKcd", "_Z7rsDebugPKcff", "_Z7rsDebugPKcfff", "_Z7rsDebugPKcffff",
          "_Z7rsDebugPKcPK12rs_matrix4x4", "_Z7rsDebugPKcPK12rs_matrix3x3", "_Z7rsDebugPKcPK12rs_matrix2x2",
          "_Z7rsDebugPKcPKv"}},
    };
    for (bool is64 : {false, true}) {
        const std::string triple = is64 ? "aarch64-none-linux-gnueabi" : "armv7-none-linux-gnueabi";
        SCOPED_TRACE(triple);
        ProgramRun r = Exec({"-i", Bitcode("runtime_kernel_" + triple), "-o", Path("out")});
        ASSERT_TRUE(r.Succeeded()) << r.err;
        EXPECT_EQ(r.out, "All done.\n");
        // Collected once per target; both checks below, against the table and against the list of
        // calls, use this one set.
        const std::set<std::string> defined = ListedFunctions(ReadFile(Path("out")));
        for (const Family& f : families) {
            SCOPED_TRACE(f.name);
            // A failure prints the symbol with its placeholder still in it; the enclosing traces
            // tell the target and the family.
            for (const std::string& symbol : f.symbols) EXPECT_EQ(defined.count(ForTarget(symbol, is64)), 1u) << symbol;
        }
        const std::vector<std::string> calls = Lines(ReadFile(std::string(SF_BITCODE_DIR) + "/runtime_kernel_" + triple + ".calls"));
        // Guards the loop that follows: a lost or empty .calls file would read as no calls, and
        // the loop would then succeed without checking anything.
        EXPECT_GT(calls.size(), 40u);
        for (const std::string& call : calls) {
            // Names that begin with "llvm." are intrinsics, which remain declarations after
            // linking and so have no line in the listing.
            if (call.rfind("llvm.", 0) == 0) continue;
            EXPECT_EQ(defined.count(call), 1u) << call << " is called and not defined";
        }
    }
}

// Each builtins library's definitions, read from the listing of a module that defines only root and
// width, counted by family: the whole compute-script runtime for kernels in both, and the
// graphics-object getters in the 32-bit one only. Every definition belongs to a family.
TEST_F(ScriptforgeTest, EachLibraryDefinesTheRuntimeFamilies) {
    // The counts are exact, so adding or removing a builtin means changing its family's number
    // here. They add up to 1015 definitions for the 32-bit library and 1001 for the 64-bit one: 16
    // getters fewer, two debug functions more.
    struct Family {
        const char* name;
        // Stems are sought anywhere in the name, because a mangled name starts with _Z and a
        // length. Case matters: "rsg" isn't found in rsGetDimX, and a debug function that takes an
        // rs_matrix4x4 doesn't hold "rsMatrix", so it is counted under debug output.
        std::vector<const char*> stems;  // a definition belongs to the first family one of whose stems it holds
        size_t count32, count64;
    } families[] = {
        {"element access", {"rsGetElementAt", "rsSetElementAt", "rsAllocationVLoadX_", "rsAllocationVStoreX_",
                            "rsAllocationCopy"}, 470, 470},
        {"queries", {"rsGetDim", "rsGetLod", "rsGetFace", "rsGetArray", "rsAllocationGet", "rsElementGet",
                     "__rsLaunchCoordinate"}, 32, 32},
        {"conversions", {"convert_"}, 363, 363},
        {"matrices", {"rsMatrix"}, 43, 43},
        {"atomics", {"rsAtomic"}, 20, 20},
        {"colours", {"rsPackColorTo8888", "rsUnpackColor8888", "rsYuvToRGBA_"}, 7, 7},
        {"clamp, fraction, random numbers", {"rsClamp", "rsFrac", "rsRand"}, 11, 11},
        {"frustum tests", {"rsExtractFrustumPlanes", "rsIsSphereInFrustum"}, 2, 2},
        // 64-bit: "long long" and "unsigned long long" are types of their own.
        {"debug output", {"rsDebug"}, 51, 53},
        {"graphics-object getters", {"rsg"}, 16, 0},
    };
    for (bool is64 : {false, true}) {
        const std::string triple = is64 ? "aarch64-none-linux-gnueabi" : "armv7-none-linux-gnueabi";
        SCOPED_TRACE(triple);
        ProgramRun r = Exec({"-i", Bitcode("kernel_" + triple), "-o", Path("out")});
        ASSERT_TRUE(r.Succeeded()) << r.err;
        std::set<std::string> defined = ListedFunctions(ReadFile(Path("out")));
        // erase returns how many elements it removed, so the sum is 2 only if both of the module's
        // own functions were listed. Taking them out leaves the library's definitions, and neither
        // name would fit a family.
        ASSERT_EQ(defined.erase("root") + defined.erase("width"), 2u);
        std::vector<size_t> counts(sizeof families / sizeof families[0]);
        for (const std::string& name : defined) {
            // Advances to the first family with a stem in the name. If none has one, family ends
            // equal to counts.size(), one past the last valid index.
            size_t family = 0;
            while (family < counts.size() &&
                   std::none_of(families[family].stems.begin(), families[family].stems.end(),
                                [&](const char* stem) { return name.find(stem) != std::string::npos; })) {
                ++family;
            }
            // Has to come before the increment, which would otherwise write past the end of
            // counts. Going on with the next name reports every stray definition in one run.
            if (family == counts.size()) {
                ADD_FAILURE() << name << " belongs to no family";
                continue;
            }
            ++counts[family];
        }
        for (size_t i = 0; i < counts.size(); ++i)
            EXPECT_EQ(counts[i], is64 ? families[i].count64 : families[i].count32) << families[i].name;
        std::printf("the %s library defines %zu functions\n", is64 ? "64-bit (vsc64)" : "32-bit (vsc)", defined.size());
        // Puts the total into the gtest result report. The two keys differ because recording the
        // same key again would replace the first target's number.
        RecordProperty(is64 ? "functions64" : "functions32", static_cast<int>(defined.size()));
    }
}

// A module that still calls a function after linking with its library fails with that function's
// name; printf, LLVM's intrinsics and the GPU's stay declarations. A GPU intrinsic must fit its
// argument list.
TEST_F(ScriptforgeTest, UnresolvedCallsAndUnfitIntrinsicsFailWithTheirNames) {
    struct Case {
        const char* bitcode;
        // Compared with the whole of stderr, so a second log line or a different order of words
        // fails the case.
        const char* log;
    } cases[] = {
        {"undefined", "E/: Call of undefined function _Z14rsSendToClienti\n"},
        {"badintrinsic",
         "E/: call of \"llvm.vsc.packu\" does not fit its argument list i32 (<4 x i32>)\n"},
        {"nointrinsic", "E/: call of \"llvm.vsc.nosuch\", which is no intrinsic of the GPU\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitcode);
        ProgramRun r = Exec({"-i", Bitcode(c.bitcode), "-o", Path("out")});
        EXPECT_TRUE(r.Aborted()) << r.status;
        EXPECT_EQ(r.err, c.log);
        // "All done." must not appear after an error, since a caller may look at standard output
        // alone.
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(ScriptforgeTest, DefaultsReadStandardInputAndDiscardOutput) {
    // No -i and no -o: the module arrives on standard input. Standard output then holds the
    // closing message and nothing else, so the emitted code isn't sent there by default.
    ProgramRun r = Exec({}, Bitcode("kernel_armv7-none-linux-gnueabi"));
    ASSERT_TRUE(r.Succeeded()) << r.err;
    EXPECT_EQ(r.out, "All done.\n");
}

TEST_F(ScriptforgeTest, UnknownOptionsAreIgnoredAndWordsAfterDashDashReachTheBackEnd) {
    // -x is unknown and comes first, which also shows that skipping it doesn't swallow the -i that
    // follows.
    ProgramRun r = Exec({"-x", "-i", Bitcode("kernel_armv7-none-linux-gnueabi"), "-o", Path("out"), "--", "-version"});
    // LLVM's parser handles -version itself and exits with 0 before compiling.
    EXPECT_TRUE(r.Succeeded()) << r.err;
    EXPECT_NE(r.out.find("LLVM"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("All done."), std::string::npos);

    ProgramRun bad = Exec({"-i", Bitcode("kernel_armv7-none-linux-gnueabi"), "--", "-no-such-back-end-option"});
    // Asks for failure without saying how, because the back end's option parser ends the process
    // here, not the program's own abort path. The message is likewise searched for the option's
    // name rather than compared in full.
    EXPECT_FALSE(bad.Succeeded());
    EXPECT_NE(bad.err.find("no-such-back-end-option"), std::string::npos) << bad.err;
}

TEST_F(ScriptforgeTest, ContainerKeepsOneKernelAndRecordsRuntimeConstants) {
    std::string bitcode = ReadFile(Bitcode("kernels"));
    // Index 1 keeps "b", the middle of three kernels. The records cover the choices of element
    // type: size 16 gives [16 x i8], while sizes 1 and 0 both give plain i8. Negative strides in
    // both positions show that the sign survives the unsigned words.
    WriteFile(Path("in"), Container(bitcode, 1, {{3, 16, 64, 32, 1, 64, -4096}, {5, 1, 8, 1, 1, 1, 0}, {7, 0, 2, 2, 2, -1, 2}}));
    ProgramRun r = Exec({"-i", Path("in"), "-o", Path("out")});
    ASSERT_TRUE(r.Succeeded()) << r.err;
    EXPECT_EQ(r.out, "All done.\n");
    std::string code = ReadFile(Path("out"));
    // The three lines are searched as one string, so they must be adjacent and in order. The other
    // kernels stay in the list with "." as their name, which leaves the index of the kept one
    // unchanged.
    EXPECT_NE(code.find("kernel 0 \".\"\nkernel 1 \"b\"\nkernel 2 \".\"\n"), std::string::npos) << code;
    EXPECT_NE(code.find("runtime-constant 3 [16 x i8] undef 64 32 1 64 -4096\n"
                        "runtime-constant 5 i8 undef 8 1 1 1 0\n"
                        "runtime-constant 7 i8 undef 2 2 2 -1 2\n"),
              std::string::npos)
        << code;
}

TEST_F(ScriptforgeTest, ContainerKernelIndexPastTheListBlanksEveryEntry) {
    // Index 9 points past the three kernels. That isn't refused: no entry matches, so each is
    // blanked and the run still succeeds.
    WriteFile(Path("in"), Container(ReadFile(Bitcode("kernels")), 9, {{1, 4, 1, 1, 1, 4, 4}}));
    ProgramRun r = Exec({"-i", Path("in"), "-o", Path("out")});
    ASSERT_TRUE(r.Succeeded()) << r.err;
    EXPECT_NE(ReadFile(Path("out")).find("kernel 0 \".\"\nkernel 1 \".\"\nkernel 2 \".\"\n"), std::string::npos);
}

TEST_F(ScriptforgeTest, FailuresLogOneErrorLineAndAbort) {
    std::string kernels = ReadFile(Bitcode("kernels"));
    // A valid container that the cases below damage in one place each, so the reported error comes
    // from that damage.
    std::string good = Container(kernels, 0, {{1, 4, 1, 1, 1, 4, 4}});
    std::string badMagic = good;
    // Alters the lowest byte of the magic, which is stored first. The input is then no longer
    // taken for a container and is parsed as a module, hence the parser's message.
    badMagic[0] = char(0xDF);
    std::string hugeSize = good;
    // Sets the bitcode size to 4294967295. Adding the eight bytes of kernel index and record count
    // in 32 bits would wrap to 7, so a bounds check passes this case only with wider arithmetic or
    // a subtraction.
    for (int i = 4; i < 8; ++i) hugeSize[i] = char(0xFF);
    std::string hugeCount = Container(kernels, 0, {});
    // With no records the count is the final word, and this turns it from 0 into 4294967295.
    for (size_t i = hugeCount.size() - 4; i < hugeCount.size(); ++i) hugeCount[i] = char(0xFF);
    struct Case {
        const char* name;
        std::string input; /* written to a file; empty means use `path` */
        std::string path;
        // The limit of 511 characters applies to the message without "E/: " and the newline. In
        // the long-path case "Open of '/" takes 10 of them, which leaves room for 501 of the 600
        // letters, and the closing quote and the reason are cut off.
        std::string expected; /* the whole captured log text */
    } cases[] = {
        {"missing input", "", "/nonexistent/kernel.bc", "E/: Open of '/nonexistent/kernel.bc' failed (No such file or directory)\n"},
        {"bad magic", badMagic, "", "E/: Could not open the module: expected top-level entity\n"},
        {"truncated header", good.substr(0, 6), "", "E/: Recompile container truncated: no bitcode size\n"},
        {"bitcode size past the end", hugeSize, "",
         "E/: Recompile container truncated: bitcode of 4294967295 bytes and its trailer exceed the input\n"},
        {"records past the end", good.substr(0, good.size() - 1), "",
         "E/: Recompile container truncated: 1 records exceed the input\n"},
        {"record count past the end", hugeCount, "",
         "E/: Recompile container truncated: 4294967295 records exceed the input\n"},
        {"no records", Container(kernels, 0, {}), "", "E/: Recompile data holds no records\n"},
        {"no kernel list", Container(ReadFile(Bitcode("nokernels")), 0, {{1, 4, 1, 1, 1, 4, 4}}), "",
         "E/: Module has no kernel list to keep a kernel of\n"},
        {"kept entry without a name", Container(ReadFile(Bitcode("badkernel")), 1, {{1, 4, 1, 1, 1, 4, 4}}), "",
         "E/: Kernel entry 1 has no name string\n"},
        {"bad triple", "", Bitcode("kernel_x86_64-pc-linux-gnu"), "E/: Unknown CPU triple: x86_64-pc-linux-gnu\n"},
        // An empty bitcode span followed by text: LLVM reads the span as IR text up to a NUL, which
        // the container does not have after the span (16 bytes, kept from fuzzing).
        {"empty span before text", std::string("\xDE\xC0\xCD\xAB\0\0\0\0;;;;\0\0\0\0", 16), "",
         "E/: Unknown CPU triple: \n"},
        {"text span without an end of line", Container(";; comment", 0, {{1, 4, 1, 1, 1, 4, 4}}), "",
         "E/: Unknown CPU triple: \n"},
        {"text span of a bad module", Container("define", 0, {{1, 4, 1, 1, 1, 4, 4}}), "",
         "E/: Could not open the module: expected type\n"},
        // The log line is cut at 511 characters.
        {"long missing path", "", "/" + std::string(600, 'x'),
         "E/: " + ("Open of '/" + std::string(600, 'x')).substr(0, 511) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case with a path of its own reads that file directly; otherwise its input is written
        // out first.
        std::string in = c.path;
        if (in.empty()) {
            in = Path("in");
            WriteFile(in, c.input);
        }
        // Removes what an earlier case left, so the existence check below speaks of this run. For
        // the first case there is nothing to remove, and the failed call is harmless.
        unlink(Path("out").c_str());
        ProgramRun r = Exec({"-i", in, "-o", Path("out")});
        EXPECT_TRUE(r.Aborted()) << r.status;
        EXPECT_EQ(r.err, c.expected);
        EXPECT_EQ(r.out, "");
        // Refusals of the metadata rewrite come after the output was opened and leave it empty;
        // every earlier failure leaves no file at all.
        bool afterOpen = std::string(c.name) == "no records" || std::string(c.name) == "no kernel list" ||
                         std::string(c.name) == "kept entry without a name";
        EXPECT_EQ(access(Path("out").c_str(), F_OK) == 0, afterOpen);
        // ReadFile gives an empty string both for an absent file and for an empty one, so this
        // line holds for both kinds of failure; the access check above is what tells them apart.
        EXPECT_EQ(ReadFile(Path("out")), "");
    }
}

TEST_F(ScriptforgeTest, MissingOptionArgumentAndUnwritableOutputAbort) {
    // -o is the last word, so it has no value to take, and the program stops before it reads any
    // input.
    ProgramRun r = Exec({"-o"});
    EXPECT_TRUE(r.Aborted());
    EXPECT_EQ(r.err, "E/: Missing argument after option -o.\n");

    // The input is valid here, so the error can come from the output path alone, whose directory
    // doesn't exist.
    ProgramRun out = Exec({"-i", Bitcode("kernel_armv7-none-linux-gnueabi"), "-o", "/nonexistent/dir/out"});
    EXPECT_TRUE(out.Aborted());
    EXPECT_EQ(out.err, "E/: Could not open output file '/nonexistent/dir/out'.\n");
}

}  // namespace
