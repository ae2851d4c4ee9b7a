// Dialog and control ids, shared by the resource script and the code.
// Plain #defines, because resource compilers read this file too.
#pragma once

#define IDD_MAIN 101

#define IDC_BROWSE 3
#define IDC_INSERT_FILE 1000
#define IDC_DESCRIPTION 1001
#define IDC_MODE_ISO 1002
#define IDC_MODE_BIN 1003
#define IDC_MODE_OFFSET 1004
#define IDC_POSITION 1005
#define IDC_CREATE 1006
#define IDC_QUIT 1007
#define IDC_POSITION_LABEL 1009
#define IDC_ENTRY_LIST 1011
#define IDC_ADD 1012
#define IDC_REMOVE 1013
#define IDC_LOAD_PROJECT 1014
#define IDC_SAVE_PROJECT 1015
#define IDC_UPDATE 1016

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
