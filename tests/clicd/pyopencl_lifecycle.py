#!/usr/bin/env python3
"""libclcompute through pyopencl and the OpenCL ICD loader.

Creates a context, in-order and out-of-order queues with profiling, buffers and a sub-buffer, user
events with callbacks, and commands that depend on them (the runtime's gralloc acquire and release,
reached as an application reaches an extension: by name, through the loader), then releases
everything and checks that the runtime gave back all it held in the services stand-in.

Arguments: the services stand-in library (for its live-handle counts) and the gralloc module.
"""
import ctypes
import gc
import sys
import threading

import pyopencl as cl

from icd_services import Services, check, cycle_runtime, opencl

CL_MEM_USE_GRALLOC_PTR_VLT = 0x10000000
services = Services(sys.argv[1])

gralloc = ctypes.CDLL(sys.argv[2])
gralloc.GrallocTestAllocBuffer.restype = ctypes.c_void_p
gralloc.GrallocTestAllocBuffer.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_uint64]
gralloc.GrallocTestFreeBuffer.argtypes = [ctypes.c_void_p]

opencl.clCreateBuffer.restype = ctypes.c_void_p
opencl.clCreateBuffer.argtypes = [ctypes.c_void_p, ctypes.c_uint64, ctypes.c_size_t, ctypes.c_void_p,
                                  ctypes.POINTER(ctypes.c_int32)]
opencl.clGetExtensionFunctionAddressForPlatform.restype = ctypes.c_void_p
opencl.clGetExtensionFunctionAddressForPlatform.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
SHARED_OBJECTS = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_uint32, ctypes.POINTER(ctypes.c_void_p),
                                  ctypes.c_uint32, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_void_p))


def shared_objects(platform, name):
    address = opencl.clGetExtensionFunctionAddressForPlatform(platform.int_ptr, name.encode())
    check(address, name + " is found")
    return SHARED_OBJECTS(address)


def enqueue(function, queue, mem, waits):
    """Runs an acquire or release on one buffer; its event."""
    objects = (ctypes.c_void_p * 1)(mem.int_ptr)
    wait_list = (ctypes.c_void_p * len(waits))(*[w.int_ptr for w in waits]) if waits else None
    event = ctypes.c_void_p()
    status = function(queue.int_ptr, 1, objects, len(waits), wait_list, ctypes.byref(event))
    check(status == 0, "the enqueue succeeds (%d)" % status)
    return cl.Event.from_int_ptr(event.value, retain=False)


def run():
    platforms = cl.get_platforms()
    check(len(platforms) == 1, "one platform")
    platform = platforms[0]
    check(platform.name == "Lumacore Quelt", "the platform name")
    device = platform.get_devices()[0]
    check(device.name == "Lumacore Quelt Q5210", "the device name")

    context = cl.Context([device])
    profiling = cl.command_queue_properties.PROFILING_ENABLE
    in_order = cl.CommandQueue(context, device, properties=profiling)
    out_of_order = cl.CommandQueue(
        context, device, properties=profiling | cl.command_queue_properties.OUT_OF_ORDER_EXEC_MODE_ENABLE)

    data = bytes(range(256)) * 4
    buffer = cl.Buffer(context, cl.mem_flags.READ_WRITE | cl.mem_flags.COPY_HOST_PTR, hostbuf=data)
    check(buffer.size == 1024, "the buffer's size")
    sub = buffer.get_sub_region(256, 512)
    check(sub.get_info(cl.mem_info.OFFSET) == 256, "the sub-buffer's origin")
    check(sub.get_info(cl.mem_info.SIZE) == 512, "the sub-buffer's size")

    # A buffer over a gralloc buffer, made as an application of the platform makes one.
    handle = gralloc.GrallocTestAllocBuffer(32, 32, 0x33, 4096)
    error = ctypes.c_int32(1)
    mem = opencl.clCreateBuffer(context.int_ptr, CL_MEM_USE_GRALLOC_PTR_VLT, 0, handle, ctypes.byref(error))
    check(error.value == 0, "the gralloc buffer is wrapped")
    shared = cl.Buffer.from_int_ptr(mem, retain=False)

    # User events with callbacks, and commands that wait for them.
    done = []
    called = threading.Condition()

    def on_complete(status):
        with called:
            done.append(status)
            called.notify_all()

    gate = cl.UserEvent(context)
    gate.set_callback(cl.command_execution_status.COMPLETE, on_complete)
    acquire = shared_objects(platform, "clEnqueueAcquireGrallocObjectsVLT")
    release = shared_objects(platform, "clEnqueueReleaseGrallocObjectsVLT")
    acquired = enqueue(acquire, in_order, shared, [gate])
    released = enqueue(release, in_order, shared, [])
    released.set_callback(cl.command_execution_status.COMPLETE, on_complete)
    in_order.flush()
    check(acquired.command_execution_status == cl.command_execution_status.QUEUED, "the acquire waits")

    # Another thread lets the commands go while this one waits.
    setter = threading.Timer(0.1, lambda: gate.set_status(cl.command_execution_status.COMPLETE))
    setter.start()
    cl.wait_for_events([released])
    setter.join()
    for event in (acquired, released):
        check(event.command_execution_status == cl.command_execution_status.COMPLETE, "the commands completed")
    check(released.profile.queued <= released.profile.end, "profiling times in order")

    other = cl.UserEvent(context)
    second = enqueue(acquire, out_of_order, shared, [other])
    other.set_status(cl.command_execution_status.COMPLETE)
    cl.wait_for_events([second])
    enqueue(release, out_of_order, shared, [second]).wait()
    out_of_order.finish()
    in_order.finish()

    with called:
        called.wait_for(lambda: len(done) >= 2, timeout=5)
    check(done == [0, 0], "each callback ran once with CL_COMPLETE: %r" % done)
    return handle


def main():
    cycle_runtime()
    baseline = services.counts()
    handle = run()
    gc.collect()
    check(services.worker_idle(5000), "the callbacks have run")
    gralloc.GrallocTestFreeBuffer(handle)
    services.expect_counts(baseline)
    print("pyopencl: all released")


if __name__ == "__main__":
    main()
