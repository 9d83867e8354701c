; The demo's compute-script module: two kernels over allocations, listed in the kernel-entry
; metadata. "brighten" doubles an element, "fade" clamps its scaled value; both call functions of
; the builtins library, which scriptforge links in.
target datalayout = "e-m:e-p:32:32-Fi8-i64:64-v128:64:128-a:0:32-n32-S64"
target triple = "armv7-none-linux-gnueabi"

%struct.rs_allocation = type opaque

define void @brighten(%struct.rs_allocation* %out, %struct.rs_allocation* %in, i32 %x, i32 %y) {
  %v = call i32 @rsGetElementAt_int(%struct.rs_allocation* %in, i32 %x, i32 %y)
  %d = shl nsw i32 %v, 1
  call void @rsSetElementAt_int(%struct.rs_allocation* %out, i32 %d, i32 %x, i32 %y)
  ret void
}

define void @fade(%struct.rs_allocation* %out, %struct.rs_allocation* %in, i32 %x, i32 %y) {
  %v = call float @rsGetElementAt_float(%struct.rs_allocation* %in, i32 %x, i32 %y)
  %s = fmul float %v, 7.500000e-01
  %c = call float @rsClamp(float %s, float 0.000000e+00, float 1.000000e+00)
  call void @rsSetElementAt_float(%struct.rs_allocation* %out, float %c, i32 %x, i32 %y)
  ret void
}

declare i32 @rsGetElementAt_int(%struct.rs_allocation*, i32, i32)
declare void @rsSetElementAt_int(%struct.rs_allocation*, i32, i32, i32)
declare float @rsGetElementAt_float(%struct.rs_allocation*, i32, i32)
declare void @rsSetElementAt_float(%struct.rs_allocation*, float, i32, i32)
declare float @rsClamp(float, float, float)

!\23rs_export_foreach_name = !{!0, !1}
!0 = !{!"brighten"}
!1 = !{!"fade"}
