# The test videos: made at build time by tests/data/video/make_videos.py (with vpxenc, from the
# package list) into the build folder, for the video tests and benchmarks. QVL_VIDEO_DIR names it.
if(NOT TARGET qvl_test_videos)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(QVL_VIDEO_DIR ${CMAKE_BINARY_DIR}/test-videos)
  set(QVL_VIDEO_STAMP ${CMAKE_BINARY_DIR}/test-videos.stamp)
  add_custom_command(OUTPUT ${QVL_VIDEO_STAMP}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/data/video/make_videos.py ${QVL_VIDEO_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${QVL_VIDEO_STAMP}
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/data/video/make_videos.py
    COMMENT "Making the test videos with vpxenc"
    VERBATIM)
  add_custom_target(qvl_test_videos DEPENDS ${QVL_VIDEO_STAMP})
endif()
