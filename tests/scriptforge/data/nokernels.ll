; A module without the kernel-entry metadata.
target triple = "armv7-none-linux-gnueabi"
define void @a() {
  ret void
}
