#pragma once
// A PostgreSQL server for the account service's tests: a fresh cluster made with the
// packaged tools (initdb, postgres) in a temporary folder, listening only on a Unix
// socket in that folder, started once per test program and stopped when the program
// ends (or dies: the server is told to end with its parent). Each test gets a
// database of its own. The server refuses to run as root, so under root the cluster
// belongs to the system's "postgres" user.
//
// A `PeerSession` is a session of the test's own on one of those databases, as a peer
// that is no service holds one (an operator's console, another program): plain libpq,
// none of the service's session settings, so a row it locks stays locked for as long
// as the test keeps its transaction open, however long that stays idle.

#include <fcntl.h>
#include <glob.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <libpq-fe.h>

#include "servers/account/database.hpp"

namespace tavorin::testing {

class PostgresCluster {
 public:
  // The program's cluster, or null with `why_not` set when none can run here.
  static PostgresCluster* get(std::string& why_not) {
    static std::string reason;
    static std::unique_ptr<PostgresCluster> cluster = start(reason);
    why_not = reason;
    return cluster.get();
  }

  ~PostgresCluster() {
    if (server_ > 0) {
      ::kill(server_, SIGQUIT);  // immediate shut-down: nothing here needs keeping
      int status = 0;
      ::waitpid(server_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // A new empty database; its connection string.
  std::string new_database() {
    static int made = 0;
    const std::string name = "account_test_" + std::to_string(++made);
    auto admin = account::open_postgres(connection("postgres"));
    if (!admin) return {};
    if (!(*admin)->run_script("CREATE DATABASE " + name)) return {};
    return connection(name);
  }

 private:
  std::string connection(const std::string& database) const {
    return "host=" + folder_ + " port=5432 user=postgres dbname=" + database;
  }

  static std::string find_bin() {
    glob_t found{};
    std::string bin;
    if (::glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
      bin = std::filesystem::path(found.gl_pathv[found.gl_pathc - 1]).parent_path().string();
    }
    ::globfree(&found);
    return bin;
  }

  // Runs a program as `owner` (when set), with its output in `log`; its pid.
  static pid_t spawn(const std::vector<std::string>& args, const passwd* owner, const std::string& log,
                     bool end_with_parent) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (end_with_parent) {
      ::prctl(PR_SET_PDEATHSIG, SIGQUIT);
      if (::getppid() != parent) ::_exit(1);
    }
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    if (owner && (::setgid(owner->pw_gid) != 0 || ::setuid(owner->pw_uid) != 0)) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  static std::unique_ptr<PostgresCluster> start(std::string& why_not) {
    const std::string bin = find_bin();
    if (bin.empty()) {
      why_not = "PostgreSQL's server is not installed (scripts/setup installs it)";
      return nullptr;
    }
    const passwd* owner = nullptr;
    if (::geteuid() == 0) {
      owner = ::getpwnam("postgres");
      if (!owner) {
        why_not = "running as root and there is no postgres user to run the server as";
        return nullptr;
      }
    }
    auto cluster = std::unique_ptr<PostgresCluster>(new PostgresCluster());
    std::string pattern = (std::filesystem::temp_directory_path() / "tavorin_pg.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      why_not = "no temporary folder for the cluster";
      return nullptr;
    }
    cluster->folder_ = pattern;
    if (owner && ::chown(pattern.c_str(), owner->pw_uid, owner->pw_gid) != 0) {
      why_not = "the cluster's folder could not be given to the postgres user";
      return nullptr;
    }
    const std::string data = pattern + "/data";
    const std::string log = pattern + "/server.log";
    const pid_t init = spawn({bin + "/initdb", "-D", data, "-U", "postgres", "--auth=trust", "-E", "UTF8",
                              "--no-sync", "--no-instructions"},
                             owner, log, false);
    int status = 0;
    ::waitpid(init, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      why_not = "initdb failed (see " + log + ")";
      cluster->folder_.clear();  // keep the log for whoever reads the reason
      return nullptr;
    }
    cluster->server_ = spawn({bin + "/postgres", "-D", data, "-k", pattern, "-p", "5432", "-c",
                              "listen_addresses=", "-c", "fsync=off", "-c", "synchronous_commit=off", "-c",
                              "full_page_writes=off"},
                             owner, log, true);
    const std::string ping = cluster->connection("postgres");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (PQping(ping.c_str()) != PQPING_OK) {
      if (std::chrono::steady_clock::now() > deadline || ::waitpid(cluster->server_, &status, WNOHANG) != 0) {
        why_not = "the PostgreSQL server did not start (see " + log + ")";
        cluster->server_ = 0;
        cluster->folder_.clear();
        return nullptr;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return cluster;
  }

  PostgresCluster() = default;

  std::string folder_;
  pid_t server_ = 0;
};

class PeerSession {
 public:
  explicit PeerSession(const std::string& connection) : conn_(PQconnectdb(connection.c_str())) {}
  ~PeerSession() { PQfinish(conn_); }
  PeerSession(const PeerSession&) = delete;
  PeerSession& operator=(const PeerSession&) = delete;

  // Runs one statement with its text parameters: its failure's text, empty when the
  // server took it.
  std::string run(const std::string& sql, const std::vector<std::string>& params = {}) {
    std::vector<const char*> values;
    for (const std::string& p : params) values.push_back(p.c_str());
    PGresult* result = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                    nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    PQclear(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return {};
    const std::string why = PQerrorMessage(conn_);
    return why.empty() ? "the statement failed" : why;
  }

  // Sessions of this database waiting for a lock now (-1 when that cannot be read).
  // A transaction sees the sessions' activity as it was when it first looked, unless
  // it lets that view go first.
  int waiting_on_locks() {
    PGresult* result = PQexec(conn_,
                              "SELECT pg_stat_clear_snapshot(); SELECT COUNT(*) FROM pg_stat_activity "
                              "WHERE datname = current_database() AND wait_event_type = 'Lock'");
    const int waiting = PQresultStatus(result) == PGRES_TUPLES_OK ? std::atoi(PQgetvalue(result, 0, 0)) : -1;
    PQclear(result);
    return waiting;
  }

  // Waits (`limit` at most) until `count` sessions of this database wait for a lock;
  // false when they did not by then.
  bool await_waiting_on_locks(int count, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (waiting_on_locks() < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  PGconn* conn_;
};

}  // namespace tavorin::testing
