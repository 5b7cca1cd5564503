# The compiled modules and the sources they are built from: the one list
# that the CMake build (native and Windows), the host package's Makefile and
# scripts/package all read. Each module NAME is built from gateway/NAME.cpp
# and the core; its help text is inst/NAME.m.
TELVANE_MODULES = telvane __telvane_pcxwrite__ __telvane_pcxread__ __telvane_quantize__
TELVANE_CORE_SOURCES = core/encode/encode.cpp core/encode/encode_sse2.cpp core/encode/encode_avx2.cpp core/encode/encode_avx512.cpp core/encode/append.cpp core/write/write_pcx.cpp core/file/replace.cpp core/file/replace_posix.cpp core/file/replace_linux.cpp core/file/replace_windows.cpp core/read/read_body.cpp core/read/read_header.cpp core/read/read_runs.cpp core/read/read_runs_sse2.cpp core/read/read_runs_avx2.cpp core/read/read_runs_avx512.cpp core/read/read_palette.cpp core/read/read_file.cpp core/read/read_survey.cpp core/format/dcx.cpp core/write/write_dcx.cpp core/colour/quantize.cpp core/colour/quantize_palette.cpp core/colour/quantize_nearest.cpp core/colour/quantize_dither.cpp core/colour/quantize_dither_sse2.cpp core/machine/pool.cpp core/machine/cpu.cpp
TELVANE_CORE_HEADERS = core/format/errors.hpp core/format/pcx_format.hpp core/encode/encode.hpp core/encode/encode_kernels.hpp core/encode/append.hpp core/write/write.hpp core/file/replace.hpp core/file/replace_platform.hpp core/machine/transpose.hpp core/machine/x86.hpp core/read/read.hpp core/read/read_parts.hpp core/read/read_runs_kernels.hpp core/format/dcx.hpp core/encode/sink.hpp core/colour/quantize.hpp core/colour/quantize_parts.hpp core/colour/quantize_palette.hpp core/colour/quantize_nearest.hpp core/colour/quantize_dither.hpp core/colour/quantize_dither_kernels.hpp core/machine/pool.hpp core/machine/cpu.hpp
TELVANE_GATEWAY_HEADERS = gateway/gateway.hpp
# The one export of every module, for ELF linkers (Windows exports only
# what the gateway marks, see gateway/gateway.hpp).
TELVANE_EXPORTS = gateway/exports.map
# The fuzz targets: tests/fuzz_NAME.cpp, seeded from tests/corpus/NAME/.
TELVANE_FUZZ_TARGETS = encode decode dcx quantize
