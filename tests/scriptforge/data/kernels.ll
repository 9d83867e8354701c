; Three kernels a, b, c listed in the kernel-entry metadata, for the recompile container.
target triple = "armv7-none-linux-gnueabi"
declare i32 @_Z9rsGetDimXPK19rs_kernel_context_t(i8*)

define void @a(i8* %p) {
  ret void
}
define i32 @b(i8* %p) {
  %d = call i32 @_Z9rsGetDimXPK19rs_kernel_context_t(i8* %p)
  ret i32 %d
}
define void @c() {
  ret void
}

!\23rs_export_foreach_name = !{!0, !1, !2}
!0 = !{!"a"}
!1 = !{!"b"}
!2 = !{!"c"}
