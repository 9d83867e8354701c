/*
 * Queue submission and idle waits: vkQueueSubmit turns each sub-command of each command buffer
 * into an ordering sync kick and one typed kick (TA, CDM, transfer or event sync transfer),
 * framed by the wait-semaphore, signal-semaphore and fence kicks; ordering across engines is
 * carried by the queue's sync commands. vkQueueWaitIdle and vkDeviceWaitIdle wait for the sync
 * words of the last kicks. Source unit vesk/core/queue. May call: vesk/util, the sync-command
 * pool, fences, semaphores, the fence-fd helpers, the services' kicks.
 */
#ifndef VESK_CORE_QUEUE_H
#define VESK_CORE_QUEUE_H

#include "core/device.h"

struct SUB_COMMAND;

/* The compute kick of a compute (1) or compute-shader transfer (3) sub-command. */
VkResult ProcessComputeSubCommand(struct SUB_COMMAND* psSubCommand, DEVICE* psDevice, QUEUE* psQueue);

/* Waits until the last kick of every kind of work (fence and semaphore kicks included) has
 * completed, sleeping through WaitForProgress between looks; false, as soon as the device is found
 * lost, when that comes first. No time-out. Only the thread that submits on the queue may call it. */
bool WaitForQueueIdle(QUEUE* psQueue);

/* One look, no spin: true when the last kick of each kind of work (TA, 3D, transfer, compute,
 * event, query transfer) has completed; those seen complete are marked so. It reads and writes
 * the queue's sync commands: only the thread that submits on the queue may call it. */
bool QueueWorkIdle(QUEUE* psQueue);

/* Whether the device is lost. The firmware ends work it refuses (a transfer command the engine
 * cannot do, a compute or geometry stream its data master cannot read) or that a reset of its
 * context killed by resetting that context, and writes the work's update values all the same, so
 * that no wait hangs on it; the services answer the last reset of a context. This asks for the
 * resets of each queue's plain transfer context (where the transfer commands run), compute context
 * and render context, logs the first one seen and marks the device lost (DEVICE.ui32Lost) for
 * good. vkQueueSubmit, vkQueueWaitIdle, vkDeviceWaitIdle, vkWaitForFences, vkGetFenceStatus,
 * vkGetEventStatus and vkGetQueryPoolResults then report VK_ERROR_DEVICE_LOST. Any thread may call
 * it. */
bool DeviceIsLost(DEVICE* psDevice);
/* The lost state already seen, without asking the services. */
bool DeviceLostSeen(const DEVICE* psDevice);
/* One sleep of a wait for the GPU whose condition does not hold: false at once on a loss already
 * seen; otherwise sleeps on the services' global event until the GPU makes progress (or the
 * services' own bound passes), then asks whether the device is lost (DeviceIsLost): false when it
 * is, true when the caller should look again. Every wait of the driver for the device sleeps
 * through it, so none outlives a loss: work held behind an event that nobody sets would keep it
 * for ever. Any thread may call it. */
bool WaitForProgress(DEVICE* psDevice);

/* Gives back the sync commands submission holds in the queue; called when the queue is
 * destroyed, before its pool. */
void QueueReleaseSubmitState(QUEUE* psQueue);

#endif
