// The four open and save choosers. Each empties its buffer first; an empty buffer on
// return means the user cancelled. On a returned path the current directory is that
// path's folder, which file_id.diz and bare insert names rely on.
#pragma once

int choose_insert_file(char* path); // a PATH_SIZE buffer
int choose_patch_file(char* path); // a CHOSEN_PATH_SIZE buffer
int choose_project_to_open(char* path); // a CHOSEN_PATH_SIZE buffer
int choose_project_to_save(char* path); // a CHOSEN_PATH_SIZE buffer
