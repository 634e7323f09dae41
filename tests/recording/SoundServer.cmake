# Where the private test sound server lives in this build tree and the environment that
# reaches it (QUON_SOUND_DIR, QUON_SOUND_ENV). The server itself is the CTest fixture
# quon_sound_server, set up in tests/recording/CMakeLists.txt.
set(QUON_SOUND_DIR ${CMAKE_BINARY_DIR}/sound-server)
string(LENGTH "${QUON_SOUND_DIR}/run/pulse/native" sound_len)
if(sound_len GREATER 100)  # a Unix socket path must stay short
  string(MD5 sound_hash "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${sound_hash}" 0 12 sound_hash)
  set(QUON_SOUND_DIR /tmp/quon-sound-${sound_hash})
endif()
set(QUON_SOUND_ENV
  "XDG_RUNTIME_DIR=${QUON_SOUND_DIR}/run"
  "PULSE_SERVER=unix:${QUON_SOUND_DIR}/run/pulse/native"
  "PULSE_RUNTIME_PATH=${QUON_SOUND_DIR}/run/pulse"
  "PULSE_CLIENTCONFIG=${QUON_SOUND_DIR}/client.conf"
  "PIPEWIRE_RUNTIME_DIR=${QUON_SOUND_DIR}/run"
  "QUON_SOUND_DIR=${QUON_SOUND_DIR}"
 )

