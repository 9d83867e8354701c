"""What the pyopencl scripts share: the services stand-in's live-handle counts, one runtime cycle,
and the check that everything the runtime held in the services was given back."""
import ctypes
import sys

import pyopencl as cl

KINDS = ["connection", "devmem_context", "mutex", "event", "compute_context", "sync_prim_context",
         "cache_batch", "suballoc", "cpu_mapping", "sync_prim", "devmem", "device_mapping", "deferred_task"]

opencl = ctypes.CDLL("libOpenCL.so.1")


class Services:
    """The services stand-in library's test controls used by the scripts."""

    def __init__(self, path):
        library = ctypes.CDLL(path)
        self.live_handles = library._Z18SvcTestLiveHandlesPKc
        self.live_handles.restype = ctypes.c_int
        self.live_handles.argtypes = [ctypes.c_char_p]
        self.worker_idle = library._Z23SvcTestDeferredWaitIdlej
        self.worker_idle.restype = ctypes.c_bool
        self.worker_idle.argtypes = [ctypes.c_uint32]

    def counts(self):
        return {kind: self.live_handles(kind.encode()) for kind in KINDS}

    def expect_counts(self, baseline):
        for kind in KINDS:
            now = self.live_handles(kind.encode())
            check(now == baseline[kind], "%s back to %d (%d)" % (kind, baseline[kind], now))


def check(condition, what):
    if not condition:
        print("FAILED:", what)
        sys.exit(1)


def cycle_runtime():
    """Brings the runtime up and down once: what it keeps for the process exists from then on."""
    device = cl.get_platforms()[0].get_devices()[0]
    check(opencl.clRetainDevice(ctypes.c_void_p(device.int_ptr)) == 0, "retain the device")
    check(opencl.clReleaseDevice(ctypes.c_void_p(device.int_ptr)) == 0, "release the device")
