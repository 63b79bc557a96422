# KES_LV2_DIR: the folder of Debian's LV2 plug-ins (lv2-examples, swh-lv2) that the effect tests
# load; they set LV2_PATH to it before an engine loads its plug-in world.
find_path(KES_LV2_DIR NAMES eg-amp.lv2/manifest.ttl PATHS /usr/lib/x86_64-linux-gnu/lv2 /usr/lib/lv2 /usr/local/lib/lv2
  NO_DEFAULT_PATH)
if(NOT KES_LV2_DIR)
  message(FATAL_ERROR "LV2 test plug-ins not found: install lv2-examples and swh-lv2 (scripts/setup)")
endif()
