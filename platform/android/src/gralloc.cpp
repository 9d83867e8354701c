// Stand-in of the graphics-buffer allocator module, loaded by hw_get_module("gralloc") from the
// module directory. It serves what the compute runtime needs of it: perform operation 101, which
// opens a GPU services connection for the caller. Buffer hooks are not served yet and fail.
#include <errno.h>
#include <stdarg.h>

#include <hardware/gralloc.h>

#include "svcbridge.h"

namespace {

int NoBuffers(const gralloc_module_t*, buffer_handle_t) { return -ENOSYS; }
int NoLock(const gralloc_module_t*, buffer_handle_t, int, int, int, int, int, void**) { return -ENOSYS; }

int Perform(const gralloc_module_t*, int iOperation, ...)
{
	if (iOperation != GRALLOC_PERFORM_GET_SERVICES_CONNECTION)
	{
		return -EINVAL;
	}
	va_list ap;
	va_start(ap, iOperation);
	LMCSRV_CONNECTION* phConnection = va_arg(ap, LMCSRV_CONNECTION*);
	va_end(ap);
	if (phConnection == nullptr)
	{
		return -EINVAL;
	}
	return LMCSRVConnect(phConnection) == LMCSRV_OK ? 0 : -ENODEV;
}

hw_module_methods_t g_sMethods = {nullptr};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) gralloc_module_t HMI = {
	{HARDWARE_MODULE_TAG, HARDWARE_MODULE_API_VERSION(0, 3), HARDWARE_MODULE_API_VERSION(1, 0),
	 GRALLOC_HARDWARE_MODULE_ID, "Graphics buffer allocator stand-in", "platform", &g_sMethods,
	 nullptr, {0}},
	NoBuffers,
	NoBuffers,
	NoLock,
	NoBuffers,
	Perform,
	{nullptr},
};
}
