# Builds the JUCE modules once into two static libraries that every target links:
# corvanta_juce_base (no GUI, for the engine) and corvanta_juce_gui (window and graphics).
find_package(JUCE 7.0.5 EXACT CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)

set(CORVANTA_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_STANDALONE_APPLICATION=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_DARK_SPLASH_SCREEN=1
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

function(corvanta_juce_library name)
    add_library(${name} STATIC)
    target_link_libraries(${name} PRIVATE ${ARGN})
    target_compile_definitions(${name} PUBLIC ${CORVANTA_JUCE_DEFINITIONS})
    # The module targets are INTERFACE sources: re-export what they add so users compile alike.
    target_include_directories(${name} INTERFACE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} INTERFACE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

corvanta_juce_library(corvanta_juce_base
    juce::juce_core juce::juce_events juce::juce_data_structures juce::juce_cryptography)
target_link_libraries(corvanta_juce_base INTERFACE juce::pkgconfig_JUCE_CURL_LINUX_DEPS)
target_link_libraries(corvanta_juce_base PRIVATE juce::pkgconfig_JUCE_CURL_LINUX_DEPS)

# The GUI modules are compiled from their unity sources directly, so that core and events
# are not compiled a second time through the module targets' dependencies.
pkg_check_modules(CORVANTA_FREETYPE REQUIRED IMPORTED_TARGET freetype2 fontconfig)
add_library(corvanta_juce_gui STATIC
    ${JUCE_MODULES_DIR}/juce_graphics/juce_graphics.cpp
    ${JUCE_MODULES_DIR}/juce_gui_basics/juce_gui_basics.cpp
    ${JUCE_MODULES_DIR}/juce_gui_extra/juce_gui_extra.cpp)
target_compile_definitions(corvanta_juce_gui PUBLIC
    JUCE_MODULE_AVAILABLE_juce_graphics=1
    JUCE_MODULE_AVAILABLE_juce_gui_basics=1
    JUCE_MODULE_AVAILABLE_juce_gui_extra=1)
target_link_libraries(corvanta_juce_gui PUBLIC corvanta_juce_base PkgConfig::CORVANTA_FREETYPE
    juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
set_target_properties(corvanta_juce_gui PROPERTIES POSITION_INDEPENDENT_CODE ON)
