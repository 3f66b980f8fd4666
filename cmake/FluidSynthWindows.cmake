# FluidSynth for the Windows build: a static libfluidsynth without GLib,
# cross-built once from its release source and kept outside the clone, the
# way scripts/build-wxmsw.sh keeps wxMSW. Linux builds use the system's.
#
# The sources come through FetchContent: FluidSynth 2.6.0 and the header-only
# gcem 1.17.0 its tables are computed with. Offline (CI, every machine here)
# they are the tarballs in MELODECK_DEPS_DIR, by default the shared/deps
# folder beside the clone (../shared/deps); where that holds no copy, the
# upstream release is downloaded. Either way the SHA-256 must match.
#
# FluidSynth is configured and built while this tree is configured, as a
# separate project: as a subproject it looks for its submodules under our
# source tree and adds its own check, uninstall and install targets. It is
# built into a temporary folder and moved into place only when complete, so
# an interrupted build never leaves a half cache, and the folder is named
# after a hash of everything that shapes the library. Its own audio and MIDI
# drivers are left out: the synth plays on our own stream.
#
# Defines the imported target melodeck::fluidsynth.

set(MELODECK_DEPS_DIR "${PROJECT_SOURCE_DIR}/../shared/deps"
    CACHE PATH "Folder holding the dependencies' source tarballs for offline builds")
if(DEFINED ENV{MELODECK_CACHE})
  set(_fs_cache_default "$ENV{MELODECK_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_fs_cache_default "$ENV{XDG_CACHE_HOME}/melodeck")
else()
  set(_fs_cache_default "$ENV{HOME}/.cache/melodeck")
endif()
set(MELODECK_CACHE "${_fs_cache_default}" CACHE PATH "Where built dependencies are kept between builds")

set(_fs_version 2.6.0)
set(_fs_sha256 e24a02695e7a37fbccbc22aa86658574cf7cf7bebd4886188e5acf840aa554a1)
set(_fs_url https://github.com/FluidSynth/fluidsynth/archive/refs/tags/v${_fs_version}.tar.gz)
set(_gcem_version 1.17.0)
set(_gcem_sha256 7c479077434d6f7d3ea3443db23d8cb1bb844e499bd0869f2a5e63bdd51136bd)
set(_gcem_url https://github.com/kthohr/gcem/archive/refs/tags/v${_gcem_version}.tar.gz)
set(_gcem_shim ${CMAKE_CURRENT_LIST_DIR}/fluidsynth/gcem.hpp)

# No GLib (the C++11 system layer), a static library, and no optional input:
# no file formats, no shell, no drivers, no network, no OpenMP.
set(_fs_flags
  -DBUILD_SHARED_LIBS=OFF -Dosal=cpp11 -Denable-signalsmith=OFF -Dwindows-version=0x0A00
  -Denable-libsndfile=OFF -Denable-readline=OFF -Denable-openmp=OFF -Denable-sdl3=OFF
  -Denable-pulseaudio=OFF -Denable-pipewire=OFF -Denable-jack=OFF -Denable-dbus=OFF
  -Denable-network=OFF -Denable-ipv6=OFF -Denable-ladspa=OFF -Denable-portaudio=OFF
  -Denable-midishare=OFF -Denable-oss=OFF -Denable-alsa=OFF -Denable-aufile=OFF
  -Denable-dsound=OFF -Denable-wasapi=OFF -Denable-waveout=OFF -Denable-winmidi=OFF
  -Denable-systemd=OFF -Denable-native-dls=OFF -Denable-unicode=ON -Denable-threads=ON)

# The compilers, the toolchain's own flags and the shim shape the library as
# much as the flags do.
execute_process(COMMAND ${CMAKE_C_COMPILER} --version OUTPUT_VARIABLE _fs_cc_version ERROR_QUIET)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} --version OUTPUT_VARIABLE _fs_cxx_version ERROR_QUIET)
string(REGEX REPLACE "\n.*" "" _fs_cc_version "${_fs_cc_version}")
string(REGEX REPLACE "\n.*" "" _fs_cxx_version "${_fs_cxx_version}")
file(SHA256 ${_gcem_shim} _fs_shim_hash)
set(_fs_toolchain_hash "")
if(CMAKE_TOOLCHAIN_FILE)
  file(SHA256 ${CMAKE_TOOLCHAIN_FILE} _fs_toolchain_hash)
endif()
# The layout of the cached folder (2: with FluidSynth's licence).
string(JOIN "\n" _fs_recipe layout-2 ${_fs_version} ${_fs_sha256} ${_gcem_sha256} ${_fs_flags} "${_fs_cc_version}"
       "${_fs_cxx_version}" ${_fs_shim_hash} ${_fs_toolchain_hash})
string(SHA256 _fs_hash "${_fs_recipe}")
string(SUBSTRING ${_fs_hash} 0 12 _fs_hash)
set(_fs_prefix ${MELODECK_CACHE}/fluidsynth-${_fs_version}-${_fs_hash})
set(_fs_library ${_fs_prefix}/lib/libfluidsynth-3${CMAKE_STATIC_LIBRARY_SUFFIX})
# It is linked into the programs, so its licence goes beside them (the
# installer's FluidSynth-license.txt).
set(MELODECK_FLUIDSYNTH_LICENSE ${_fs_prefix}/share/doc/fluidsynth/LICENSE CACHE INTERNAL "")

# The tarball `name` from the deps folder, else from upstream, checked
# against its hash; the local file's path goes to `out`.
function(_melodeck_dep_tarball name url sha256 work out)
  set(local ${MELODECK_DEPS_DIR}/${name})
  if(EXISTS ${local})
    set(${out} ${local} PARENT_SCOPE)
    return()
  endif()
  message(STATUS "${name} is not in ${MELODECK_DEPS_DIR}: fetching ${url}")
  set(fetched ${work}/${name})
  file(DOWNLOAD ${url} ${fetched} STATUS status TLS_VERIFY ON)
  list(GET status 0 code)
  list(GET status 1 words)
  if(code EQUAL 0)
    file(SHA256 ${fetched} got)
    if(NOT got STREQUAL sha256)
      set(code 1)
      set(words "its SHA-256 is ${got}")
    endif()
  endif()
  if(NOT code EQUAL 0)
    file(REMOVE_RECURSE ${work})
    message(FATAL_ERROR
      "${name} is neither in MELODECK_DEPS_DIR (${MELODECK_DEPS_DIR}) nor could it be fetched from "
      "${url} (${words}). Put the file there (its SHA-256 is ${sha256}) or set MELODECK_DEPS_DIR "
      "to the folder that holds it.")
  endif()
  set(${out} ${fetched} PARENT_SCOPE)
endfunction()

if(NOT EXISTS ${_fs_library})
  include(FetchContent)
  file(MAKE_DIRECTORY ${MELODECK_CACHE})
  # Another tree may be building the same library: wait for it instead of
  # building it twice.
  file(LOCK ${_fs_prefix}.lock GUARD FILE TIMEOUT 3600 RESULT_VARIABLE _fs_lock)
  if(NOT _fs_lock EQUAL 0)
    message(FATAL_ERROR "Could not lock ${_fs_prefix}.lock: ${_fs_lock}")
  endif()
endif()

if(NOT EXISTS ${_fs_library})
  string(RANDOM LENGTH 8 _fs_tag)
  set(_fs_work ${MELODECK_CACHE}/.fluidsynth-build.${_fs_tag})
  file(REMOVE_RECURSE ${_fs_work})
  file(MAKE_DIRECTORY ${_fs_work})
  string(TIMESTAMP _fs_started "%s")
  message(STATUS "Building FluidSynth ${_fs_version} for Windows into ${_fs_prefix} (once)")

  _melodeck_dep_tarball(fluidsynth-${_fs_version}.tar.gz ${_fs_url} ${_fs_sha256} ${_fs_work} _fs_tarball)
  _melodeck_dep_tarball(gcem-${_gcem_version}.tar.gz ${_gcem_url} ${_gcem_sha256} ${_fs_work} _gcem_tarball)
  # gcem lands beside our shim, which includes it by that relative path.
  FetchContent_Populate(melodeck_gcem QUIET
    URL ${_gcem_tarball} URL_HASH SHA256=${_gcem_sha256}
    SOURCE_DIR ${_fs_work}/gcem/gcem-${_gcem_version}
    SUBBUILD_DIR ${_fs_work}/gcem-subbuild BINARY_DIR ${_fs_work}/gcem-unused)
  file(COPY ${_gcem_shim} DESTINATION ${_fs_work}/gcem)
  FetchContent_Populate(melodeck_fluidsynth QUIET
    URL ${_fs_tarball} URL_HASH SHA256=${_fs_sha256}
    SOURCE_DIR ${_fs_work}/src
    SUBBUILD_DIR ${_fs_work}/src-subbuild BINARY_DIR ${_fs_work}/build)

  set(_fs_launcher "")
  if(MELODECK_CCACHE)
    set(_fs_launcher -DCMAKE_C_COMPILER_LAUNCHER=${MELODECK_CCACHE} -DCMAKE_CXX_COMPILER_LAUNCHER=${MELODECK_CCACHE})
  endif()
  if(DEFINED ENV{MELODECK_JOBS})
    set(_fs_jobs $ENV{MELODECK_JOBS})
  else()
    cmake_host_system_information(RESULT _fs_jobs QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
  find_program(_fs_nice nice)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${_fs_work}/src -B ${_fs_work}/build -G ${CMAKE_GENERATOR}
            -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
            -DCMAKE_INSTALL_PREFIX=${_fs_prefix} -DGCEM_INCLUDE_DIR=${_fs_work}/gcem ${_fs_launcher}
            ${_fs_flags}
    OUTPUT_FILE ${_fs_work}/configure.log ERROR_FILE ${_fs_work}/configure.log
    RESULT_VARIABLE _fs_result)
  if(NOT _fs_result EQUAL 0)
    file(READ ${_fs_work}/configure.log _fs_log)
    message(FATAL_ERROR "Configuring FluidSynth failed:\n${_fs_log}")
  endif()
  execute_process(
    COMMAND ${_fs_nice} -n 10 ${CMAKE_COMMAND} --build ${_fs_work}/build --config Release -j ${_fs_jobs}
    OUTPUT_FILE ${_fs_work}/build.log ERROR_FILE ${_fs_work}/build.log
    RESULT_VARIABLE _fs_result)
  if(NOT _fs_result EQUAL 0)
    file(READ ${_fs_work}/build.log _fs_log)
    string(LENGTH "${_fs_log}" _fs_length)
    if(_fs_length GREATER 6000)
      math(EXPR _fs_from "${_fs_length} - 6000")
      string(SUBSTRING "${_fs_log}" ${_fs_from} -1 _fs_log)
    endif()
    message(FATAL_ERROR "Building FluidSynth failed (${_fs_work}/build.log):\n${_fs_log}")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${_fs_work}/stage ${CMAKE_COMMAND} --install ${_fs_work}/build
            --config Release
    OUTPUT_FILE ${_fs_work}/install.log ERROR_FILE ${_fs_work}/install.log
    RESULT_VARIABLE _fs_result)
  # DESTDIR puts the prefix under the stage folder; on a prefix with a drive
  # letter it would not, and the stage is then the prefix's own layout.
  if(NOT _fs_result EQUAL 0 OR NOT EXISTS ${_fs_work}/stage${_fs_library})
    message(FATAL_ERROR "Installing FluidSynth into ${_fs_work}/stage failed: see ${_fs_work}/install.log")
  endif()
  file(COPY ${_fs_work}/src/LICENSE DESTINATION ${_fs_work}/stage${_fs_prefix}/share/doc/fluidsynth)
  file(RENAME ${_fs_work}/stage${_fs_prefix} ${_fs_prefix})
  file(REMOVE_RECURSE ${_fs_work})
  string(TIMESTAMP _fs_done "%s")
  math(EXPR _fs_seconds "${_fs_done} - ${_fs_started}")
  message(STATUS "FluidSynth ${_fs_version} for Windows built in ${_fs_seconds} s")
endif()
if(DEFINED _fs_lock)
  file(LOCK ${_fs_prefix}.lock RELEASE)
endif()

add_library(melodeck::fluidsynth STATIC IMPORTED)
set_target_properties(melodeck::fluidsynth PROPERTIES
  IMPORTED_LOCATION ${_fs_library}
  INTERFACE_INCLUDE_DIRECTORIES ${_fs_prefix}/include
  INTERFACE_LINK_LIBRARIES Threads::Threads)
