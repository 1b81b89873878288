/* The archive reader's engine set up for a test that calls it directly: its
** message log in t/log, the defaults of the configuration and the working
** directory t/w, no run flags, 4 KB pages. */
#ifndef ARC_TEST_ENGINE_H
#define ARC_TEST_ENGINE_H

#include <cstring>
#include <filesystem>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "testsupport/trv_test.h"

/* True when the engine started (arc_init with init). */
inline bool arc_test_engine(const trvtest::TempDir &t, int32_t init)
{
    msg_log_close();
    msg_set_log_path(t.file("log").c_str());
    arc_config_defaults();
    std::filesystem::create_directories(t.file("w"));
    strcpy(arc_config.storage_dir, t.file("w").c_str());
    arc_flags = 0;
    arc_page_size = 4096;
    return arc_init(init) != nullptr;
}

#endif
