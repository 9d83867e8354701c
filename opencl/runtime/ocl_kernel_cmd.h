// Kernel and synchronisation commands: markers, barriers and the wait for events. Each takes the
// common enqueue frame; the graph rules decide how the command orders earlier and later work.
//
// May call: the enqueue frame, queues, events.
#pragma once

#include "opencl/runtime/ocl_cl.h"

cl_int VLT_clEnqueueMarker(cl_command_queue command_queue, cl_event* event);
cl_int VLT_clEnqueueMarkerWithWaitList(cl_command_queue command_queue, cl_uint num_events_in_wait_list,
                                       const cl_event* event_wait_list, cl_event* event);
cl_int VLT_clEnqueueWaitForEvents(cl_command_queue command_queue, cl_uint num_events, const cl_event* event_list);
cl_int VLT_clEnqueueBarrier(cl_command_queue command_queue);
cl_int VLT_clEnqueueBarrierWithWaitList(cl_command_queue command_queue, cl_uint num_events_in_wait_list,
                                        const cl_event* event_wait_list, cl_event* event);
