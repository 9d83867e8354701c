/*
 * How the "vsc" target fills a GLSL_COMPUTE_KERNEL (vsc.h) from a lowered shader module.
 *
 * Entry point: the function of the first tuple of "SPV.EntryPoints". No such tuple: no kernel.
 *
 * Arguments: every global whose name is "_I" <n> <metadata name> <type suffix> and whose metadata
 * name (n characters, "A" <address space> <name>) has a named node in the module, in the order of
 * the module's globals. pszName is the metadata name; uArraySize the length of an outer array (0
 * when the global is not one); uElementSize the scalars of one element (its allocation size in
 * dwords, 1 for resources). Registers by address space of the metadata name:
 *   10, a sampler or image (opaque pointee): VDXREG_TYPE_SMP, uNum the next target sampler number
 *       (one per element); the image parameter record of that number has first word 2 for a
 *       storage image ("image..." type), else 1;
 *   10, the push-constant block "A10_VLT_PushConstant": VDXREG_TYPE_CONST in buffer 27, register 0;
 *   10, any other block: VDXREG_TYPE_CONST, register 0 of the next constant buffer from 1 up to 15
 *       (buffer 0 holds values the driver provides), up to 14 in a module that reads driver
 *       constants (buffer 15 holds those);
 *   11 (storage block): VDXREG_TYPE_STORAGE_BLOCK, register 0 of the next storage buffer from 0;
 *   12 (vertex input): VDXREG_TYPE_VSINPUT; 14 (fragment input): VDXREG_TYPE_TEXCOORD;
 *   15 (fragment output): VDXREG_TYPE_OUTPUT; each the next vec4 registers of its kind;
 *   13 (vertex output) and 23 (compute input): VDXREG_TYPE_SCALAR, the next scalars of the kind,
 *       each variable starting on a multiple of 4; except NumWorkgroups (builtin id 117), which is
 *       VDXREG_TYPE_CONST in buffer 0 (array tag 0), the next vec4 register of that buffer.
 * uArrayTag and uConstBufferId are the buffer of a constant argument.
 *
 * Instructions: a VDXOP_LABEL (source 0 the main label), the entry function's instructions, one
 * VDXOP_RET (uReturnInstIndex, 1-based), then each other defined function as VDXOP_LABEL (its
 * function number) ... VDXOP_RET. A function's blocks keep their order: every block but the first
 * opens with VDXOP_BRANCH_TARGET of its label (function number << 16 | position from 1); a branch
 * is, per successor, a VDXOP_MOV into each of its phis' temporaries of the value the phi takes on
 * that edge, then VDXOP_BRANCH to the successor's label, with source 1 the condition of a
 * conditional branch (its true successor first) or of a switch, and source 2 the case value; a
 * return (after a VDXOP_MOV of its value) that does not end the last block branches to the
 * function's exit label (function number << 16 | 0xFFFF), whose VDXOP_BRANCH_TARGET follows the
 * last block. Per LLVM instruction: a load or store through an argument is a
 * VDXOP_MOV from or to the argument's register (plus the constant offset: scalars for
 * VDXREG_TYPE_SCALAR, else vec4 registers), other loads and stores move from or to the temporary
 * of the memory they reach (an alloca, a pointer argument, a global of the program's own, or the
 * private global, address space 0, of a builtin that the entry function fills, though it is an
 * argument too); add
 * and fadd are VDXOP_ADD, mul and fmul VDXOP_MUL; a call of a
 * texture builtin that takes a sampler is VDXOP_SAMPLE ("texture..."), VDXOP_SAMPLE_FETCH
 * ("texelFetch...") or VDXOP_SAMPLE_GATHER ("textureGather..."), with the coordinates as source 0,
 * the resource as the VDXREG_TYPE_SMP source 1 and the further arguments after them, and a
 * "texelFetch" of a multisampled image (its image suffix holds "MS"; its arguments the image, the
 * coordinate and the sample's index) is VDXOP_SAMPLE_PER_SAMPLE with the coordinates as source 0,
 * the resource as the VDXREG_TYPE_SMP source 1 and as the VDXREG_TYPE_TEXTURE source 2 (the same
 * number), the sample's index as source 3 and the static constant 0 as source 4; a call of
 * "__VLT_ConstBufferLoad" (buffer 15, constant index i) is a VDXOP_MOV from VDXREG_TYPE_CONST
 * register i / 4 of buffer 15 with the swizzle of component i % 4 (a driver-initialised constant:
 * the back end reports the read among the buffer-length constants; another buffer or an index
 * that is no constant is refused); a call of a defined function is VDXOP_CALL; a call of any other
 * declared function (storage-image loads, stores and atomics included, their image as a
 * VDXREG_TYPE_TEXTURE source) is VDXOP_OPERATION with immediate 0x10000 + the callee's function
 * number in sDest2; anything else that computes a value is VDXOP_OPERATION with the LLVM opcode
 * in sDest2.
 * Address arithmetic, allocas and phis make no instruction of their own. Results go to
 * temporaries numbered in order. Scalar integer and float constants are static constants (buffer
 * 18, register index / 4, swizzle of component index % 4), numbered in order of first use.
 *
 * Refusals: a declared function the module calls must be an LLVM intrinsic, an operation of the
 * target's table (vlt/target_operations.h, with the name and type the table gives) or a builtin
 * the lowering names: "_Z" <length> <base> <argument type suffixes> ":h" with a base of the GLSL
 * builtins, texture sampling, storage images, atomics or the target's own ("__VLT_SPVBarrier",
 * "__VLT_SPVtargetRead", "__VLT_ConstBufferLoad"), "__VLT_GetImageState." / "__VLT_SampleDim." /
 * "__VLT_SampleLOD." followed by the suffixes, or "__VLT_GetFragCoord" / "__VLT_GetFrontFacing"
 * without arguments; a mangled call must pass the number of typed arguments its base takes (plus
 * the untyped ones it appends), each of the type its suffix names, an image only first. Indirect
 * calls and terminators other than branches, switches, returns and unreachable are refused. A
 * refused module gets no kernel, and the reason is reported as a warning of its LLVM context
 * ("vsc: function", the function's name in quotes, ": " and the reason).
 *
 * Arrays: A holds one word per argument (its metadata builtin id), B the three words of
 * "GLSL.API.work_group_size" ({1, 1, 1} without it).
 */
#ifndef VLT_GLSL_KERNEL_H
#define VLT_GLSL_KERNEL_H

#define VLT_GLSL_FIRST_UNIFORM_BUFFER 1u
#define VLT_GLSL_PUSH_CONSTANT_NAME "A10_VLT_PushConstant"
#define VLT_GLSL_BUILTIN_NUM_WORKGROUPS 117u
/* The driver-initialised constants: the builtin that reads one, and their constant buffer. */
#define VLT_GLSL_DRIVER_CONSTANT_LOAD "_Z21__VLT_ConstBufferLoad:h"
#define VLT_GLSL_DRIVER_CONSTANT_BUFFER 15u

#endif
