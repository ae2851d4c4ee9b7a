# The Linux window under Xvfb, driven with real input events; each scenario checks the
# patch it makes byte for byte. Included at the top level from src/ui/gtk, where the
# program is defined, once testing is on.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

foreach(scenario single list keyboard long_path)
  add_test(NAME gtk_window_${scenario}
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/window_test.py
            $<TARGET_FILE:sectorsmith> ${scenario})
  set_tests_properties(gtk_window_${scenario} PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS gtk)
endforeach()

# The resource-script reader the window's build step uses, with small scripts.
find_package(GTest REQUIRED)
include(GoogleTest)
add_executable(dialog_template_tests
  ${CMAKE_CURRENT_LIST_DIR}/dialog_template_test.cpp
  ${PROJECT_SOURCE_DIR}/src/ui/gtk/dialog_template_reader.cpp
)
target_include_directories(dialog_template_tests PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(dialog_template_tests PRIVATE GTest::gtest_main)
gtest_discover_tests(dialog_template_tests DISCOVERY_TIMEOUT 30)
