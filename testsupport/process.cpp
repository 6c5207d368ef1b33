/*
 * Starts child processes for tests with fork and execv, setting their environment, working folder
 * and output files. RunProgram waits for a program to end and collects its output through files in
 * a TempFolder. RunningProgram keeps a program running in the background and caches its exit
 * status once the child is reaped; it also adds debug logging and a trace file that it removes
 * later. ThrowawayServer controls a private MariaDB server in its own TempFolder through
 * scripts/mariadb. WriteSettingsFile writes the CRLF settings file with masked values that modules
 * read at start-up.
 */
#include "testsupport/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "store/settings_file.h"
#include "testsupport/test_database.h"

namespace tovalink {

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Returns the child's pid to the parent. In the child, a failed chdir exits with 126 and a failed
// execv with 127. execv does no PATH search, so argv[0] must be a path.
int Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::string& folder, const std::string& out_path, const std::string& err_path) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    // Without a folder of its own, a program runs beside itself: a test's copy of a module
    // then keeps its working files (the sale journal, debugall.txt) in the test's folder.
    std::string working = folder;
    if (working.empty() && !argv.empty() && !argv[0].empty() && argv[0][0] == '/') {
      // "/tmp/t/module" runs in "/tmp/t". A program directly under "/" yields an empty folder and
      // no chdir.
      working = argv[0].substr(0, argv[0].rfind('/'));
    }
    if (!working.empty() && chdir(working.c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard input reads /dev/null, so a program that asks for input gets end of file.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

int Decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A kill by signal 9 reads as 137; a status that is neither an exit nor a signal is -1.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment,
                         const std::string& working_folder) {
  // The output files live in `scratch` and are read after waitpid, when the child has finished
  // writing. They vanish with the folder on return.
  TempFolder scratch;
  const std::string out_path = scratch.path() + "/out";
  const std::string err_path = scratch.path() + "/err";
  const int pid = Spawn(argv, environment, working_folder, out_path, err_path);
  int status = 0;
  waitpid(pid, &status, 0);
  return {Decode(status), ReadFile(out_path), ReadFile(err_path)};
}

RunningProgram::RunningProgram(const std::vector<std::string>& argv,
                               const std::map<std::string, std::string>& environment,
                               const std::string& working_folder) {
  char name[] = "/tmp/tovalink_err_XXXXXX";
  // mkstemp only reserves a unique name; the child reopens the file with truncation for its
  // standard error.
  const int fd = mkstemp(name);
  if (fd >= 0) close(fd);
  err_path_ = name;
  std::map<std::string, std::string> with_defaults = environment;
  auto set_unless_given = [&](const std::string& variable, const std::string& value) {
    if (with_defaults.count(variable) == 0 && std::getenv(variable.c_str()) == nullptr) {
      with_defaults[variable] = value;
      return true;
    }
    return false;
  };
  set_unless_given("TOVALINK_LOG_LEVEL", "debug");
  // trace_path_ is recorded only when this object chose the file, so the destructor never deletes
  // a trace the test named.
  if (set_unless_given("TOVALINK_TRACE", err_path_ + ".trace")) trace_path_ = err_path_ + ".trace";
  pid_ = Spawn(argv, with_defaults, working_folder, "/dev/null", err_path_);
}

RunningProgram::~RunningProgram() {
  // A program still running is killed and reaped, for up to 5 s, before its files are removed.
  if (Running()) {
    Signal(SIGKILL);
    Wait(5000);
  }
  std::remove(err_path_.c_str());
  if (!trace_path_.empty()) {
    std::remove(trace_path_.c_str());
    std::remove((trace_path_ + ".1").c_str());
  }
}

int RunningProgram::Wait(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // status_ stays -1 until the child is reaped. After that the cached status is returned at once,
  // because a child can be reaped only once. Otherwise it polls every 20 ms.
  while (status_ < 0) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = Decode(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

void RunningProgram::Signal(int signal_number) {
  // Sends nothing once the child is reaped, since its pid may by then belong to another process.
  if (status_ < 0) kill(pid_, signal_number);
}

bool RunningProgram::Running() { return Wait(0) < 0; }

std::string RunningProgram::Err() const { return ReadFile(err_path_); }

std::string CopyProgram(const std::string& program_path, const std::string& folder) {
  const std::filesystem::path target =
      std::filesystem::path(folder) / std::filesystem::path(program_path).filename();
  // Keeps the file name and overwrites an earlier copy in the folder.
  std::filesystem::copy_file(program_path, target,
                             std::filesystem::copy_options::overwrite_existing);
  return target.string();
}

TempFolder::TempFolder() {
  char name[] = "/tmp/tovalink_XXXXXX";
  if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

void WriteSettingsFile(const std::string& folder, const std::string& database,
                       const std::string& user, const std::string& password,
                       const std::string& ipserver) {
  // Binary mode writes the "\r\n" endings unchanged; ipserver is written plain and the other three
  // values are masked.
  std::ofstream file(folder + "/" + kSettingsFileName, std::ios::binary);
  file << "ipserver=" << ipserver << "\r\ndbname=" << MaskSetting(database)
       << "\r\nuser=" << MaskSetting(user) << "\r\npass=" << MaskSetting(password) << "\r\n";
}

ThrowawayServer::ThrowawayServer() { Start(); }

ThrowawayServer::~ThrowawayServer() {
  try {
    // Stop sets running_ false only after it succeeds, so a server that failed to stop earlier is
    // tried once more here.
    if (running_) Stop();
  } catch (const std::exception&) {
    // The script kills what does not stop; nothing is left to do here.
  }
}

void ThrowawayServer::Script(const std::string& command) {
  const ProgramResult result =
      RunProgram({"/bin/bash", SourcePath("scripts/mariadb"), command, folder_.path()});
  if (result.status != 0) {
    throw std::runtime_error("scripts/mariadb " + command + " failed: " + result.out + result.err);
  }
}

void ThrowawayServer::Start() {
  try {
    // A second failure propagates, and running_ is then left as it was.
    Script("start");
  } catch (const std::runtime_error&) {
    // A fresh server on a loaded machine may answer only after the script stopped waiting
    // for it: the second call finds it answering, or starts it again and says why not.
    Script("start");
  }
  running_ = true;
}

void ThrowawayServer::Stop() {
  Script("stop");
  running_ = false;
}

}  // namespace tovalink
