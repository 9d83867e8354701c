# Sourced by tools/setup.sh and tools/test.sh: how 32-bit x86 programs run on this machine.
# Some kernels run them natively, some do not ("Exec format error"); those run them under
# qemu-user's qemu-i386. FORCE_QEMU_I386=1 takes the emulated path on any machine.
#   i386_runner   prints "native" or "qemu"

i386_runner() {
  if [ "${FORCE_QEMU_I386:-0}" = 1 ]; then
    echo qemu
    return
  fi
  local dir
  dir=$(mktemp -d)
  printf 'int main(void) { return sizeof(void *) == 4 ? 0 : 1; }\n' > "$dir/probe.c"
  if cc -m32 "$dir/probe.c" -o "$dir/probe" 2>/dev/null && "$dir/probe" 2>/dev/null; then
    echo native
  else
    echo qemu
  fi
  rm -rf "$dir"
}
