# The Linux window under Xvfb, driven with real input events; each scenario checks the
# patch it makes byte for byte. Included at the top level from src/ui/gtk, where the
# program is defined, once testing is on.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

foreach(scenario single list)
  add_test(NAME gtk_window_${scenario}
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/window_test.py
            $<TARGET_FILE:sectorsmith> ${scenario})
  set_tests_properties(gtk_window_${scenario} PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS gtk)
endforeach()
