#!/usr/bin/env python3
"""Buffer transfers of libclcompute through pyopencl and the OpenCL ICD loader.

Writes, copies, fills and rectangle copies on in-order and out-of-order queues, blocking and not,
with wait lists; reads everything back and compares it with numpy's view of what was written;
checks that a bad region is refused with CL_INVALID_VALUE and that profiling times come in order;
then releases everything and checks that the runtime gave back all it held in the services
stand-in.

Argument: the services stand-in library (for its live-handle counts).
"""
import gc
import sys

import numpy as np
import pyopencl as cl

from icd_services import Services, check, cycle_runtime


def round_trips(context, queue, blocking):
    rng = np.random.default_rng(7)
    source = rng.integers(0, 256, size=1 << 16, dtype=np.uint8)
    a = cl.Buffer(context, cl.mem_flags.READ_WRITE, size=source.nbytes)
    b = cl.Buffer(context, cl.mem_flags.READ_WRITE, size=source.nbytes)
    written = cl.enqueue_copy(queue, a, source, is_blocking=blocking)
    copied = cl.enqueue_copy(queue, b, a, byte_count=source.nbytes, wait_for=[written])
    pattern = np.array([0x0102, 0x0304], dtype=np.uint16)
    filled = cl.enqueue_fill_buffer(queue, b, pattern, 1024, 2048, wait_for=[copied])
    back = np.zeros_like(source)
    read = cl.enqueue_copy(queue, back, b, is_blocking=blocking, wait_for=[filled])
    read.wait()
    expected = source.copy()
    expected[1024:3072] = np.tile(pattern.view(np.uint8), 2048 // 4)
    check(np.array_equal(back, expected), "write, copy, fill and read round trip (blocking %s)" % blocking)

    # A 2D rectangle of a 256-byte-wide surface copied to another place in b, then read.
    rect = cl.enqueue_copy(queue, b, a, src_origin=(16, 4, 0), dst_origin=(128, 32, 0), region=(64, 8, 1),
                           src_pitches=(256, 0), dst_pitches=(256, 0), wait_for=[read])
    cl.enqueue_copy(queue, back, b, is_blocking=True, wait_for=[rect])
    expected2 = expected.reshape(256, 256).copy()
    expected2[32:40, 128:192] = source.reshape(256, 256)[4:12, 16:80]
    check(np.array_equal(back.reshape(256, 256), expected2), "rectangle copy")

    # A host rectangle written into a and read back through a rectangle read.
    box = rng.integers(0, 256, size=(2, 3, 8), dtype=np.uint8)
    cl.enqueue_copy(queue, a, box, buffer_origin=(8, 2, 1), host_origin=(0, 0, 0), region=(8, 3, 2),
                    buffer_pitches=(64, 1024), host_pitches=(8, 24), is_blocking=True)
    out = np.zeros_like(box)
    cl.enqueue_copy(queue, out, a, buffer_origin=(8, 2, 1), host_origin=(0, 0, 0), region=(8, 3, 2),
                    buffer_pitches=(64, 1024), host_pitches=(8, 24), is_blocking=True)
    check(np.array_equal(out, box), "rectangle write and read")
    for event in (written, copied, filled, read, rect):
        check(event.command_execution_status == cl.command_execution_status.COMPLETE, "events complete")
        p = event.profile
        check(p.queued <= p.submit <= p.start <= p.end, "profiling times in order")
    queue.finish()


def run():
    platform = cl.get_platforms()[0]
    device = platform.get_devices()[0]
    context = cl.Context([device])
    profiling = cl.command_queue_properties.PROFILING_ENABLE
    queues = [cl.CommandQueue(context, device, properties=profiling),
              cl.CommandQueue(context, device,
                              properties=profiling | cl.command_queue_properties.OUT_OF_ORDER_EXEC_MODE_ENABLE)]
    for queue in queues:
        for blocking in (True, False):
            round_trips(context, queue, blocking)

    small = cl.Buffer(context, cl.mem_flags.READ_WRITE, size=64)
    host = np.zeros(16, dtype=np.uint8)
    try:
        cl.enqueue_copy(queues[0], host, small, device_offset=49, is_blocking=True)
        check(False, "a read past the end is refused")
    except cl.Error as error:
        check(error.code == cl.status_code.INVALID_VALUE, "CL_INVALID_VALUE for a read past the end")
    try:
        cl.enqueue_copy(queues[0], small, small, byte_count=16, src_offset=0, dst_offset=8)
        check(False, "an overlapping copy is refused")
    except cl.Error as error:
        check(error.code == cl.status_code.MEM_COPY_OVERLAP, "CL_MEM_COPY_OVERLAP for an overlapping copy")
    for queue in queues:
        queue.finish()


def main():
    services = Services(sys.argv[1])
    cycle_runtime()
    baseline = services.counts()
    run()
    gc.collect()
    cycle_runtime()
    services.expect_counts(baseline)
    print("pyopencl transfers: all bytes as expected, all released")


if __name__ == "__main__":
    main()
