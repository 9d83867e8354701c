; A call of an intrinsic the GPU does not have.
target triple = "armv7-none-linux-gnueabi"
declare i32 @llvm.vsc.nosuch(i32)

define i32 @a() {
  %p = call i32 @llvm.vsc.nosuch(i32 0)
  ret i32 %p
}
