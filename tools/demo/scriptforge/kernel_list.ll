; The kernel entries of the demo's module (kernels.c), linked into its bitcode.
target triple = "armv7-none-linux-gnueabi"
!\23rs_export_foreach_name = !{!0, !1}
!0 = !{!"brighten"}
!1 = !{!"tint"}
