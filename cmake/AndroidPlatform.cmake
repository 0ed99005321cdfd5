# Imported targets for Debian's packaged Android platform libraries:
#   Android::log, Android::cutils, Android::utils, Android::base, Android::ziparchive (the zip
#   reader that `rsu log` opens bug reports with)
# Headers live in /usr/include/android (used as system headers: GCC warns inside them); the
# libraries in <multiarch libdir>/android, which is not on the loader path, so users need an rpath.
# RSU_ANDROID_LIBDIR holds that folder.

if(NOT CMAKE_LIBRARY_ARCHITECTURE)
  message(FATAL_ERROR "CMAKE_LIBRARY_ARCHITECTURE is not set: cannot find Debian's Android "
                      "libraries (set it, or use the aarch64 toolchain file for a cross build)")
endif()

set(RSU_ANDROID_INCLUDEDIR "${CMAKE_SYSROOT}/usr/include/android" CACHE PATH
    "Headers of the Android platform libraries")
set(RSU_ANDROID_LIBDIR "${CMAKE_SYSROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android" CACHE PATH
    "Folder of the Android platform libraries")

if(NOT EXISTS "${RSU_ANDROID_INCLUDEDIR}/log/log.h")
  message(FATAL_ERROR "Android platform headers not found in ${RSU_ANDROID_INCLUDEDIR}: install "
                      "android-liblog-dev android-libcutils-dev android-libutils-dev "
                      "android-libbase-dev android-libziparchive-dev (scripts/install-deps.sh does)")
endif()

foreach(lib log cutils utils base ziparchive)
  find_library(RSU_ANDROID_${lib}_LIBRARY NAMES ${lib} PATHS "${RSU_ANDROID_LIBDIR}"
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT RSU_ANDROID_${lib}_LIBRARY)
    message(FATAL_ERROR "lib${lib}.so not found in ${RSU_ANDROID_LIBDIR}: install "
                        "android-lib${lib}-dev for ${CMAKE_LIBRARY_ARCHITECTURE}")
  endif()
  if(NOT TARGET Android::${lib})
    add_library(Android::${lib} SHARED IMPORTED)
    set_target_properties(Android::${lib} PROPERTIES
      IMPORTED_LOCATION "${RSU_ANDROID_${lib}_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${RSU_ANDROID_INCLUDEDIR}"
      INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${RSU_ANDROID_INCLUDEDIR}")
  endif()
endforeach()
