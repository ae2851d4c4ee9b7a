// The project behind build and list, read into the insert list (project_load.h).
#include "ui/console/project_load.h"

#include "common/control_ids.h"
#include "inserts/insert_list.h"
#include "inserts/project_file.h"
#include "ui/console/console_platform.h"

bool load_into_list(const std::string& path)
{
    list_clear();
    SendDlgItemMessageA(console_window(), IDC_ENTRY_LIST, LB_RESETCONTENT, 0, 0);
    load_project(console_window(), path.c_str(), true);
    return !console_error_shown();
}
