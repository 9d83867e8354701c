# Writes a C++ source defining FUNC() as a StringRef over the bytes of INPUT.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT}.\n#include \"builtins.h\"\n"
  "alignas(4) static const unsigned char kData[${size}] = {\n${bytes}\n};\n"
  "llvm::StringRef ${FUNC}() { return llvm::StringRef(reinterpret_cast<const char*>(kData), ${size}); }\n")
