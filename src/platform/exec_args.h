// The program, its arguments and its environment as the NUL-ended arrays of
// C strings that posix_spawn takes, pointing into copies this object owns.
#pragma once

#include <string>
#include <vector>

namespace quelt {

class ExecArgs {
 public:
  ExecArgs(const std::string& program, const std::vector<std::string>& args, std::vector<std::string> env)
      : env_(std::move(env)) {
    args_.push_back(program);
    args_.insert(args_.end(), args.begin(), args.end());
    for (auto& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (auto& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }
  ExecArgs(const ExecArgs&) = delete;
  ExecArgs& operator=(const ExecArgs&) = delete;

  char* const* argv() { return argv_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<std::string> args_, env_;
  std::vector<char*> argv_, envp_;
};

}  // namespace quelt
