/* The builtins bitcode libraries carried in the program (generated at build time). */
#ifndef SCRIPTFORGE_BUILTINS_H
#define SCRIPTFORGE_BUILTINS_H

#include <llvm/ADT/StringRef.h>

llvm::StringRef BuiltinsLibrary32();
llvm::StringRef BuiltinsLibrary64();

#endif
