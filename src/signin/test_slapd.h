// A directory server for the LDAP sign-in tests: slapd on free loopback
// ports with a configuration of its own (mdb, the memberof overlay), people
// loaded with slapadd, groups added over the wire so the overlay fills
// memberOf, and certificates from a CA made here for StartTLS and ldaps://.
// Stopped by its pid when the object goes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace quelt::signin::testing {

inline constexpr const char* kLdapSuffix = "dc=example,dc=org";

// People: ann (mail Ann@Example.org, in Staff and "Admins, EU"), bob (no
// mail), and two entries with uid "twin". Every password is "pw-" + uid.
inline const char* const kLdapPeople = R"(dn: dc=example,dc=org
objectClass: dcObject
objectClass: organization
o: Example
dc: example

dn: ou=People,dc=example,dc=org
objectClass: organizationalUnit
ou: People

dn: ou=Groups,dc=example,dc=org
objectClass: organizationalUnit
ou: Groups

dn: uid=ann,ou=People,dc=example,dc=org
objectClass: inetOrgPerson
uid: ann
cn: Ann
sn: A
mail: Ann@Example.org
userPassword: pw-ann

dn: uid=bob,ou=People,dc=example,dc=org
objectClass: inetOrgPerson
uid: bob
cn: Bob
sn: B
userPassword: pw-bob

dn: cn=twin1,ou=People,dc=example,dc=org
objectClass: inetOrgPerson
uid: twin
cn: twin1
sn: T
userPassword: pw-twin

dn: cn=twin2,ou=People,dc=example,dc=org
objectClass: inetOrgPerson
uid: twin
cn: twin2
sn: T
userPassword: pw-twin
)";

inline const char* const kLdapGroups = R"(dn: cn=Staff,ou=Groups,dc=example,dc=org
objectClass: groupOfNames
cn: Staff
member: uid=ann,ou=People,dc=example,dc=org

dn: cn=Admins\, EU,ou=Groups,dc=example,dc=org
objectClass: groupOfNames
cn: Admins, EU
member: uid=ann,ou=People,dc=example,dc=org
)";

class Slapd {
 public:
  // `foreign`: the server's certificate comes from a CA nobody trusts.
  explicit Slapd(bool foreign = false) {
    port = quelt::testing::free_port();
    tls_port = quelt::testing::free_port();
    std::filesystem::create_directories(dir_ / "db");
    make_certificates(foreign);
    write(dir_ / "slapd.conf", config());
    write(dir_ / "people.ldif", kLdapPeople);
    write(dir_ / "groups.ldif", kLdapGroups);
    run({"/usr/sbin/slapadd", "-f", path("slapd.conf"), "-l", path("people.ldif")});
    // A free port may be taken by another test before slapd binds it, and a
    // busy machine starts slapd slowly: it is given a generous while, and
    // ports of its own again when it ended at the start.
    for (int attempt = 0; attempt < 3 && !started(); ++attempt) {
      if (attempt > 0) {
        port = quelt::testing::free_port();
        tls_port = quelt::testing::free_port();
      }
      if (!start()) return;
    }
    if (!started()) {
      ADD_FAILURE() << "slapd didn't answer on 127.0.0.1:" << port;
      return;
    }
    run({"ldapadd", "-x", "-H", url(), "-D", "cn=admin," + std::string(kLdapSuffix), "-w", "admin-pw", "-f",
         path("groups.ldif")});
  }
  ~Slapd() {
    if (child_.pid() > 0) child_.kill_and_wait();
  }
  Slapd(const Slapd&) = delete;
  Slapd& operator=(const Slapd&) = delete;

  std::string url(const std::string& host = "127.0.0.1") const {
    return "ldap://" + host + ":" + std::to_string(port) + "/";
  }
  std::string tls_url() const { return "ldaps://127.0.0.1:" + std::to_string(tls_port) + "/"; }
  std::string ca_file() const { return path("ca.pem"); }

  uint16_t port = 0;
  uint16_t tls_port = 0;

 private:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Starts slapd on the ports chosen and waits until it answers (true), it
  // ends, or 30 s pass; false when it can't be started at all.
  bool start() {
    if (child_.pid() > 0) child_.kill_and_wait();
    ready_ = false;
    ProcessCommand c;
    c.program = "/usr/sbin/slapd";
    const std::string p = std::to_string(port);
    c.args = {
        "-d",
        "0",
        "-f",
        path("slapd.conf"),
        "-h",
        "ldap://127.0.0.1:" + p + "/ ldap://127.0.0.2:" + p + "/ ldaps://127.0.0.1:" + std::to_string(tls_port) + "/"};
    auto launched = process_start(c, ChildStdioSet{ChildStdio::kNull, ChildStdio::kNull, ChildStdio::kNull});
    if (!launched) {
      ADD_FAILURE() << launched.message();
      return false;
    }
    child_ = std::move(*launched);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until && !child_.exited()) {
      ProcessCommand probe;
      probe.program = "ldapsearch";
      probe.args = {"-x", "-H", url(), "-b", "", "-s", "base", "1.1"};
      auto r = process_run(probe);
      if (r && r->success()) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return true;
  }
  bool started() const { return ready_; }
  bool ready_ = false;

  static void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }

  static void run(std::vector<std::string> argv) {
    ProcessCommand c;
    c.program = argv.front();
    c.args.assign(argv.begin() + 1, argv.end());
    c.timeout = std::chrono::seconds(30);
    auto r = process_run(c);
    if (!r || !r->success()) ADD_FAILURE() << argv.front() << ": " << (r ? r->err : r.message());
  }

  void make_certificates(bool foreign) const {
    for (const std::string ca : {"ca", "other-ca"}) {
      run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
           path(ca + ".key"), "-out", path(ca + ".pem"), "-days", "2", "-subj", "/CN=test directory " + ca});
    }
    const std::string signer = foreign ? "other-ca" : "ca";
    run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
         path("server.key"), "-out", path("server.csr"), "-subj", "/CN=127.0.0.2"});
    write(dir_ / "san.ext", "subjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:localhost\n");
    run({"openssl", "x509", "-req", "-in", path("server.csr"), "-CA", path(signer + ".pem"), "-CAkey",
         path(signer + ".key"), "-CAcreateserial", "-out", path("server.pem"), "-days", "2", "-extfile",
         path("san.ext")});
  }

  std::string config() const {
    return "include /etc/ldap/schema/core.schema\n"
           "include /etc/ldap/schema/cosine.schema\n"
           "include /etc/ldap/schema/inetorgperson.schema\n"
           "modulepath /usr/lib/ldap\n"
           "moduleload back_mdb\n"
           "moduleload memberof\n"
           "pidfile " +
           path("slapd.pid") +
           "\n"
           "TLSCACertificateFile " +
           path("ca.pem") +
           "\n"
           "TLSCertificateFile " +
           path("server.pem") +
           "\n"
           "TLSCertificateKeyFile " +
           path("server.key") +
           "\n"
           "database mdb\n"
           "maxsize 16777216\n"
           "suffix \"" +
           kLdapSuffix +
           "\"\n"
           "rootdn \"cn=admin," +
           kLdapSuffix +
           "\"\n"
           "rootpw admin-pw\n"
           "directory " +
           path("db") +
           "\n"
           "overlay memberof\n"
           "access to attrs=userPassword by anonymous auth by * none\n"
           "access to * by * read\n";
  }

  quelt::testing::TempDir dir_;
  ChildProcess child_;
};

}  // namespace quelt::signin::testing
