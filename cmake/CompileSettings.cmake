# Compiler settings of the product code, in one place. Product libraries and
# the program link lexifold_compile_settings PRIVATE, so the stricter warnings
# and the Qt cast definitions apply to their own .cpp files (and the moc, uic
# and rcc output compiled with them) but not to whoever includes their
# headers: public headers must compile with and without QT_NO_CAST_*.
#
# LEXIFOLD_WERROR turns warnings into errors: on this target and, through
# add_compile_options, everywhere else too (tests, command line, benchmarks),
# so CI fails on any new warning.

option(LEXIFOLD_WERROR "Treat compiler warnings as errors" OFF)

add_library(lexifold_compile_settings INTERFACE)
target_compile_options(lexifold_compile_settings INTERFACE
  -Wall -Wextra -Wshadow -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual)
target_compile_definitions(lexifold_compile_settings INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII)

if(LEXIFOLD_WERROR)
  target_compile_options(lexifold_compile_settings INTERFACE -Werror)
  add_compile_options(-Werror)
endif()
