/*
 * Software sync timelines (the "/dev/sw_sync" device): a timeline is an open of the device, a
 * counter that only goes up; each fence created on it signals once the counter reaches its value.
 */
#ifndef ANDROID_SW_SYNC_H
#define ANDROID_SW_SYNC_H

#include <linux/ioctl.h>
#include <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct sw_sync_create_fence_data {
    __u32 value;
    char name[32];
    __s32 fence; /* out */
};

#define SW_SYNC_IOC_MAGIC 'W'
#define SW_SYNC_IOC_CREATE_FENCE _IOWR(SW_SYNC_IOC_MAGIC, 0, struct sw_sync_create_fence_data)
#define SW_SYNC_IOC_INC _IOW(SW_SYNC_IOC_MAGIC, 1, __u32)

/* An open timeline fd, or -1 with errno. Closing it signals the fences still pending. */
int sw_sync_timeline_create(void);
/* Advances the timeline by count: 0 or -1 with errno. */
int sw_sync_timeline_inc(int fd, unsigned count);
/* A fence that signals when the timeline reaches value: its fd, or -1 with errno. */
int sw_sync_fence_create(int fd, const char* name, unsigned value);

#ifdef __cplusplus
}
#endif

#endif
