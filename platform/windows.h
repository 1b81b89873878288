/*
** The Windows interfaces that the system calls, as provided by the stand-in
** layer. Code above platform/ includes this header and nothing of the host.
*/
#ifndef PLATFORM_WINDOWS_H
#define PLATFORM_WINDOWS_H

#include "platform/win_base.h"

#if __has_include("platform/win_file.h")
#include "platform/win_file.h"
#endif
#if __has_include("platform/win_process.h")
#include "platform/win_process.h"
#endif
#if __has_include("platform/win_registry.h")
#include "platform/win_registry.h"
#endif
#if __has_include("platform/win_console.h")
#include "platform/win_console.h"
#endif
#if __has_include("platform/win_crt_stream.h")
#include "platform/win_crt_stream.h"
#endif
#if __has_include("platform/win_msg.h")
#include "platform/win_msg.h"
#endif
#if __has_include("platform/win_sync.h")
#include "platform/win_sync.h"
#endif
#if __has_include("platform/win_crt.h")
#include "platform/win_crt.h"
#endif
#if __has_include("platform/win_security.h")
#include "platform/win_security.h"
#endif
#if __has_include("platform/win_module.h")
#include "platform/win_module.h"
#endif
#include "platform/win_spawn.h"
#include "platform/win_dir.h"
#include "platform/win_windir.h"
#if __has_include("platform/win_module_path.h")
#include "platform/win_module_path.h"
#endif

#if __has_include("platform/win_locale.h")
#include "platform/win_locale.h"
#endif
#include "platform/win_system.h"
#include "platform/win_npipe.h"
#include "platform/win_service.h"
#include "platform/win_desktop.h"
#if __has_include("platform/win_msgbox.h")
#include "platform/win_msgbox.h"
#endif

#endif
