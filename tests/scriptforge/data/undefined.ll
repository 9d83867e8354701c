; A kernel that calls printf, an LLVM intrinsic and a GPU intrinsic, which stay declarations, and
; rsSendToClient, which is no function of the kernels' runtime library.
target triple = "armv7-none-linux-gnueabi"
@.text = private constant [3 x i8] c"%d\00"
declare i32 @printf(i8*, ...)
declare float @llvm.floor.f32(float)
declare i32 @llvm.vsc.ugetlocalid(i32)
declare void @_Z14rsSendToClienti(i32)

define void @a(float %f) {
  %l = call i32 @llvm.vsc.ugetlocalid(i32 0)
  %p = call i32 (i8*, ...) @printf(i8* getelementptr ([3 x i8], [3 x i8]* @.text, i32 0, i32 0), i32 %l)
  %r = call float @llvm.floor.f32(float %f)
  call void @_Z14rsSendToClienti(i32 %l)
  ret void
}
