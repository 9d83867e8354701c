; A call of a GPU intrinsic that does not fit its argument list: four floats for the integer packing.
target triple = "armv7-none-linux-gnueabi"
declare i32 @llvm.vsc.packu(<4 x float>)

define i32 @a(<4 x float> %v) {
  %p = call i32 @llvm.vsc.packu(<4 x float> %v)
  ret i32 %p
}
