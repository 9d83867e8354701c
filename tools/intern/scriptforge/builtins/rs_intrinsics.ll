; Runtime functions built directly on the GPU intrinsics (work-item ids, colour packing); linked
; with the C part of the runtime for both targets.
declare i32 @llvm.vsc.ugetlocalid(i32)
declare i32 @llvm.vsc.ugetgroupid(i32)
declare i32 @llvm.vsc.packu(<4 x float>)
declare <4 x float> @llvm.vsc.unpacku(i32)

; Global work-item id along one axis: group id x group size + local id.
define i32 @rsWorkItemId(i32 %axis, i32 %groupSize) {
  %local = call i32 @llvm.vsc.ugetlocalid(i32 %axis)
  %group = call i32 @llvm.vsc.ugetgroupid(i32 %axis)
  %base = mul i32 %group, %groupSize
  %id = add i32 %base, %local
  ret i32 %id
}

define i32 @rsPackColorTo8888Vector(<4 x float> %colour) {
  %packed = call i32 @llvm.vsc.packu(<4 x float> %colour)
  ret i32 %packed
}

define <4 x float> @rsUnpackColor8888(i32 %packed) {
  %colour = call <4 x float> @llvm.vsc.unpacku(i32 %packed)
  ret <4 x float> %colour
}
