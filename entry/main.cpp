/*
 * Takes one of two paths: a file path found in the command line is analysed with the two reader
 * functions passed along, otherwise the application is loaded and started.
 */
#include <span>
#include <string>

#include "entry/application_loader.h"
#include "entry/command_line.h"
#include "entry/file_reader_loader.h"
#include "filemode/file_analysis.h"

int main(int argc, char** argv) {
  if (auto path =
          glowbeat::file_analysis_path(std::span<char* const>(argv, static_cast<std::size_t>(argc)))) {
    return glowbeat::run_file_analysis(std::string(*path), &glowbeat::read_with_reader_module,
                                       &glowbeat::read_with_flac_module);
  }
  return glowbeat::load_and_start_application();
}
