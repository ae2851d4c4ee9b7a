// The console's answers to the platform calls: controls held in memory (of the list box
// only its line count), message boxes printed, questions answered from the command line's
// options.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

// The window the core is handed as its dialog.
HWND console_window();

// How the questions are answered: "... Continuing with next file?" by skip_missing,
// the file_id.diz question by add_diz; Yes when true, No otherwise. The first is told
// as what becomes of the entry; the second only when add_diz asked for the trailer.
void console_answer_questions(bool skip_missing, bool add_diz);

// Quiet: only errors and warnings are printed; answered questions and information
// ("File ... created!") are not.
void console_set_quiet(bool quiet);

// While stdout carries a patch, information ("File ... created!") is not printed.
void console_keep_stdout_clear(bool clear);

// Error, warning and stop texts are followed by what detail gives for the box's text
// (without a question), when that is not empty: what the command line knows beyond the
// dialog's words.
void console_set_message_detail(std::string (*detail)(const std::string& text));

// The entries a build went past, each as the question told why, without the question.
const std::vector<std::string>& console_skipped_entries();

// What a control shows, as SetDlgItemTextA left it or the command line put it.
void console_set_control_text(int id, const std::string& text);
std::string console_control_text(int id);

// True once an error or warning box was shown, and once an information box was.
bool console_error_shown();
bool console_information_shown();
