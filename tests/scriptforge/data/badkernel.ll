; A kernel list whose second entry holds no name string.
target triple = "armv7-none-linux-gnueabi"
define void @a() {
  ret void
}
!\23rs_export_foreach_name = !{!0, !1}
!0 = !{!"a"}
!1 = !{i32 7}
