// The decoders' texts, which the back-end metadata carries word for word.
#include "spv_module.h"

#include <gtest/gtest.h>

namespace {

using Decoder = void (*)(uint32_t, std::string&);

// The decoders share one signature, so a single table and loop can call any of them through fn.
// The decoder string is used only in the failure message, to tell which function gave the wrong
// text.
struct EnumCase {
    const char* decoder;
    Decoder fn;
    uint32_t value;
    const char* text;
};

// For each decoder the rows run through its named values and on to the first one past them, so
// ExecutionModel has 0 to 6 and then 7 as Invalid. SourceLanguage gives Invalid at the low end
// too, for 0. The row with 0xFFFFFFFF checks that a value far out of range gets the same text as
// one just past the end.
const EnumCase kEnumCases[] = {
    {"SourceLanguage", SpvModule::decodeSourceLanguage, 0, "Invalid"},
    {"SourceLanguage", SpvModule::decodeSourceLanguage, 1, "ESSL"},
    {"SourceLanguage", SpvModule::decodeSourceLanguage, 2, "GLSL"},
    {"SourceLanguage", SpvModule::decodeSourceLanguage, 3, "OpenCL_C"},
    {"SourceLanguage", SpvModule::decodeSourceLanguage, 4, "OpenCL_CPP"},
    {"SourceLanguage", SpvModule::decodeSourceLanguage, 5, "Invalid"},
    {"ExecutionModel", SpvModule::decodeExecutionModel, 0, "Vertex"},
    {"ExecutionModel", SpvModule::decodeExecutionModel, 1, "TessellationControl"},
    {"ExecutionModel", SpvModule::decodeExecutionModel, 2, "TessellationEvaluation"},
    {"ExecutionModel", SpvModule::decodeExecutionModel, 3, "Geometry"},
    {"ExecutionModel", SpvModule::decodeExecutionModel, 4, "Fragment"},
    {"ExecutionModel", SpvModule::decodeExecutionModel, 5, "GLCompute"},
    {"ExecutionModel", SpvModule::decodeExecutionModel, 6, "Kernel"},
    {"ExecutionModel", SpvModule::decodeExecutionModel, 7, "Invalid"},
    {"ExecutionModel", SpvModule::decodeExecutionModel, 0xFFFFFFFF, "Invalid"},
    {"AddressingModel", SpvModule::decodeAddressingModel, 0, "Logical"},
    {"AddressingModel", SpvModule::decodeAddressingModel, 1, "Physical32"},
    {"AddressingModel", SpvModule::decodeAddressingModel, 2, "Physical64"},
    {"AddressingModel", SpvModule::decodeAddressingModel, 3, "Invalid"},
    {"MemoryModel", SpvModule::decodeMemoryModel, 0, "Simple"},
    {"MemoryModel", SpvModule::decodeMemoryModel, 1, "GLSL450"},
    {"MemoryModel", SpvModule::decodeMemoryModel, 2, "OpenCL"},
    {"MemoryModel", SpvModule::decodeMemoryModel, 3, "Invalid"},
};

TEST(Decoders, EnumerationTextsAppend)
{
    for (const EnumCase& c : kEnumCases) {
        // The string starts non-empty so that a decoder that assigned its text instead of
        // appending it would fail: SourceLanguage 1 must leave "x:ESSL".
        std::string text = "x:";
        c.fn(c.value, text);
        EXPECT_EQ(text, std::string("x:") + c.text) << c.decoder << " " << c.value;
    }
}

// The consumed field is the count the decoder must return, which can differ from operands.size():
// mode 30 is given one word and returns 0, and mode 17 given one of its three words also returns
// 0.
struct ModeCase {
    uint32_t mode;
    std::vector<uint32_t> operands;
    const char* text;
    uint32_t consumed;
};

// Mode 13 is Invalid although it lies between named modes, so a range check alone cannot tell
// which modes have a text.
const ModeCase kModeCases[] = {
    {0, {4}, "Invocations(4)", 1},
    {1, {}, "Equal", 0},
    {2, {}, "SpacingFractionalEven", 0},
    {3, {}, "SpacingFractionalOdd", 0},
    {4, {}, "VertexOrderCw", 0},
    {5, {}, "VertexOrderCcw", 0},
    {6, {}, "PixelCenterInteger", 0},
    {7, {}, "OriginUpperLeft", 0},
    {8, {}, "OriginLowerLeft", 0},
    {9, {}, "EarlyFragmentTests", 0},
    {10, {}, "PointMode", 0},
    {11, {}, "Xfb", 0},
    {12, {}, "DepthReplacing", 0},
    {13, {}, "Invalid", 0},
    {14, {}, "DepthGreater", 0},
    {15, {}, "DepthLess", 0},
    {16, {}, "DepthUnchanged", 0},
    {17, {8, 4, 1}, "LocalSize(8 x 4 x 1)", 3},
    {18, {64, 1, 2}, "LocalSizeHint(64 x 1 x 2)", 3},
    {19, {}, "InputPoints", 0},
    {20, {}, "InputLines", 0},
    {21, {}, "InputLinesAdjacency", 0},
    {22, {}, "Triangles", 0},
    {23, {}, "InputTrianglesAdjacency", 0},
    {24, {}, "Quads", 0},
    {25, {}, "Isolines", 0},
    {26, {3}, "OutputVertices(3)", 1},
    {27, {}, "OutputPoints", 0},
    {28, {}, "OutputLineStrip", 0},
    {29, {}, "OutputTriangleStrip", 0},
    {30, {0x34636576}, "VecTypeHint", 0},
    {31, {}, "ContractionOff", 0},
    {32, {}, "Invalid", 0},
    {4460, {}, "Invalid", 0},
    // Operand words are written as signed decimals.
    {26, {0xFFFFFFFFu}, "OutputVertices(-1)", 1},
    {18, {0x80000000u, 0, 0x7FFFFFFFu}, "LocalSizeHint(-2147483648 x 0 x 2147483647)", 3},
    // Operands the mode needs but that are absent are never read.
    {17, {8}, "Invalid", 0},
    {0, {}, "Invalid", 0},
};

TEST(Decoders, ExecutionModeTextsAndOperandsConsumed)
{
    for (const ModeCase& c : kModeCases) {
        std::string text = "[";
        // The text and the count are checked separately because they can go wrong separately: mode
        // 17 with {8, 4, 1} must leave "[LocalSize(8 x 4 x 1)" and return 3.
        uint32_t consumed = SpvModule::decodeExecutionMode(c.mode, c.operands, text);
        EXPECT_EQ(text, std::string("[") + c.text) << "mode " << c.mode;
        EXPECT_EQ(consumed, c.consumed) << "mode " << c.mode;
    }
}

TEST(Decoders, ExtInstSetNames)
{
    // EXPECT_STREQ compares characters; EXPECT_EQ on C strings would compare addresses.
    EXPECT_STREQ(SpvModule::getExtInstSetName(1), "GLSL.std.450");
    EXPECT_STREQ(SpvModule::getExtInstSetName(0), "unknown");
    EXPECT_STREQ(SpvModule::getExtInstSetName(2), "unknown");
    EXPECT_EQ(SpvModule::getExtInstSetType("GLSL.std.450"), SpvModule::ExtInstSetTypeGLSLstd450);
    // This name has the known one as a prefix, so a lookup that compared only the first characters
    // would wrongly accept it.
    EXPECT_EQ(SpvModule::getExtInstSetType("GLSL.std.4500"), SpvModule::ExtInstSetTypeUnknown);
    EXPECT_EQ(SpvModule::getExtInstSetType("OpenCL.std"), SpvModule::ExtInstSetTypeUnknown);
}

} // namespace
