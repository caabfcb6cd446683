// spdlog's compiled part, built from the installed headers into an archive
// for the programs that carry the C++ runtime inside them
// (TARVO_STATIC_CXX): the definitions libspdlog.so holds, for the same
// headers and the same settings (compiled library, external fmt), so the
// code that calls them is compiled exactly as for the shared library.

#ifndef SPDLOG_COMPILED_LIB
#error "the archive is compiled with the shared library's settings"
#endif

#include <spdlog/common-inl.h>
#include <spdlog/details/backtracer-inl.h>
#include <spdlog/details/file_helper-inl.h>
#include <spdlog/details/log_msg-inl.h>
#include <spdlog/details/log_msg_buffer-inl.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/details/os-inl.h>
#include <spdlog/details/periodic_worker-inl.h>
#include <spdlog/details/registry-inl.h>
#include <spdlog/logger-inl.h>
#include <spdlog/pattern_formatter-inl.h>
#include <spdlog/sinks/ansicolor_sink-inl.h>
#include <spdlog/sinks/base_sink-inl.h>
#include <spdlog/sinks/basic_file_sink-inl.h>
#include <spdlog/sinks/sink-inl.h>
#include <spdlog/sinks/stdout_color_sinks-inl.h>
#include <spdlog/sinks/stdout_sinks-inl.h>
#include <spdlog/spdlog-inl.h>

#include <mutex>

// The templates whose members the headers leave to the library.
template SPDLOG_API spdlog::logger::logger(std::string name, sinks_init_list::iterator begin,
                                           sinks_init_list::iterator end);
template class SPDLOG_API spdlog::sinks::base_sink<std::mutex>;
template class SPDLOG_API spdlog::sinks::base_sink<spdlog::details::null_mutex>;
template class SPDLOG_API spdlog::sinks::basic_file_sink<std::mutex>;
template class SPDLOG_API spdlog::sinks::basic_file_sink<spdlog::details::null_mutex>;

// Each console sink for the locking and the single-threaded console mutex.
#define TARVO_CONSOLE_SINK(sink)                                                    \
  template class SPDLOG_API spdlog::sinks::sink<spdlog::details::console_mutex>; \
  template class SPDLOG_API spdlog::sinks::sink<spdlog::details::console_nullmutex>;
TARVO_CONSOLE_SINK(ansicolor_sink)
TARVO_CONSOLE_SINK(ansicolor_stdout_sink)
TARVO_CONSOLE_SINK(ansicolor_stderr_sink)
TARVO_CONSOLE_SINK(stdout_sink_base)
TARVO_CONSOLE_SINK(stdout_sink)
TARVO_CONSOLE_SINK(stderr_sink)
#undef TARVO_CONSOLE_SINK

// The factories of the console sinks, for the synchronous loggers.
#define TARVO_CONSOLE_FACTORY(factory, ...)                                                        \
  template SPDLOG_API std::shared_ptr<spdlog::logger> spdlog::factory<spdlog::synchronous_factory>( \
      const std::string& logger_name __VA_OPT__(, ) __VA_ARGS__);
TARVO_CONSOLE_FACTORY(stdout_logger_mt)
TARVO_CONSOLE_FACTORY(stdout_logger_st)
TARVO_CONSOLE_FACTORY(stderr_logger_mt)
TARVO_CONSOLE_FACTORY(stderr_logger_st)
TARVO_CONSOLE_FACTORY(stdout_color_mt, color_mode mode)
TARVO_CONSOLE_FACTORY(stdout_color_st, color_mode mode)
TARVO_CONSOLE_FACTORY(stderr_color_mt, color_mode mode)
TARVO_CONSOLE_FACTORY(stderr_color_st, color_mode mode)
#undef TARVO_CONSOLE_FACTORY
