// Loopback ssh rig: keys and settings in a temporary folder, sshd run in the foreground as
// a child, and a wrapper that bind-mounts a private home over the user's own inside
// "unshare -m", so ssh there finds the test key and nothing outside sees a change.
#include "voraSshRig.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "voraFreePort.h"

namespace
{

// Sets up sshd daemons on one common port and a private home whose ssh key and settings match
// them. start() makes the keys, finds the port, writes one settings file per daemon and the
// wrapper script, launches the daemons and waits until each host accepts connections. The wrapper
// and enterPrivateHome() then give a program that home through a bind mount in its own mount
// namespace, so both need a start() before them. The files live in the rig's temporary folder, and
// stop() ends the daemons.
const size_t kHostsPerDaemon = 16;

bool executable(const char* path) { return access(path, X_OK) == 0; }

std::string homeDir()
{
    // Asks the password database and not HOME, because ssh itself looks for its files under that
    // home.
    struct passwd* pw = getpwuid(geteuid());
    return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/root";
}

int run(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()); }

// Whether host:port accepts a connection.
bool accepts(const std::string& host, int port)
{
    // Uses bash's own /dev/tcp redirection, whose exit status is 0 when the connection opens.
    std::string cmd = "exec 3<>/dev/tcp/" + host + "/" + std::to_string(port);
    return system(("bash -c '" + cmd + "' 2>/dev/null").c_str()) == 0;
}

// Whether port can be bound on host.
bool portFree(const std::string& host, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    // The probe socket is closed at once, so the answer holds only for this moment and does not
    // reserve the port.
    bool ok = bind(fd, (sockaddr*)&addr, sizeof(addr)) == 0;
    close(fd);
    return ok;
}

}  // namespace

// Stops the daemons before the members are destroyed, so their folder is still there while they
// run.
voraSshRig::~voraSshRig() { stop(); }

bool voraSshRig::available(std::string& why)
{
    if (geteuid() != 0) {
        why = "the ssh rig needs root (for unshare -m and a private sshd)";
        return false;
    }
    for (const char* tool : {"/usr/sbin/sshd", "/usr/bin/ssh", "/usr/bin/ssh-keygen", "/usr/bin/unshare"}) {
        if (!executable(tool)) {
            why = std::string("the ssh rig needs ") + tool;
            return false;
        }
    }
    // Tries the real operations, as root in a container may still be refused them. The trial mount
    // disappears with its namespace.
    if (run("/usr/bin/unshare -m /bin/sh -c 'mount --make-rprivate / && mount -t tmpfs none /mnt'") != 0) {
        why = "private mount namespaces are not allowed here";
        return false;
    }
    return true;
}

int voraSshRig::start(const std::vector<std::string>& hosts) { return start(hosts, {}); }

int voraSshRig::start(const std::vector<std::string>& hosts, const std::vector<std::vector<std::string>>& launchers)
{
    // launchers may be shorter than hosts, or empty; a host beyond its end counts as having no
    // launcher.
    auto launcherOf = [&](size_t i) { return i < launchers.size() ? launchers[i] : std::vector<std::string>(); };
    std::string root = dir.path();
    dir.makeDir("home/.ssh");
    if (run("ssh-keygen -q -t ed25519 -N '' -f " + root + "/host_key") != 0 ||
        run("ssh-keygen -q -t ed25519 -N '' -f " + root + "/home/.ssh/id_ed25519") != 0) {
        error = "ssh-keygen failed";
        return -1;
    }
    std::ifstream pub(root + "/home/.ssh/id_ed25519.pub");
    std::stringstream key;
    key << pub.rdbuf();
    dir.write("authorized_keys", key.str());
    chmod((root + "/authorized_keys").c_str(), 0600);

    // One port free on every host address.
    std::string probe = "127.0.0.2";
    // Counts down so that the first host without a launcher is the one that stays in probe; the
    // default remains when every host has one.
    for (size_t i = hosts.size(); i-- > 0;)
        if (launcherOf(i).empty())
            probe = hosts[i];
    // A candidate comes from one address only and may be taken on another, so up to 50 are tried
    // until one fits all the host's addresses.
    for (int attempt = 0; attempt < 50 && port < 0; attempt++) {
        int candidate = voraFreePort(probe.c_str());
        bool freeEverywhere = candidate > 0;
        // A namespace's ports are its own: only the host's addresses are checked.
        for (size_t i = 0; i < hosts.size(); i++)
            freeEverywhere = freeEverywhere && (!launcherOf(i).empty() || portFree(hosts[i], candidate));
        if (freeEverywhere)
            port = candidate;
    }
    if (port < 0) {
        error = "no port free on every host";
        return -1;
    }
    // StrictModes is off because sshd would otherwise reject a key file below a folder that others
    // can write to, as /tmp is. The raised limits leave room for many connections at once.
    std::string common = "HostKey " + root + "/host_key\nAuthorizedKeysFile " + root +
                         "/authorized_keys\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                         "PermitRootLogin prohibit-password\nUsePAM no\nStrictModes no\n"
                         "LogLevel ERROR\nMaxStartups 200\nMaxSessions 200\n";
    std::vector<std::string> configs;
    std::vector<std::vector<std::string>> configLaunchers;
    auto newConfig = [&](const std::vector<std::string>& launcher) {
        // The index in the file name gives each daemon a PidFile of its own.
        configs.push_back(common + "PidFile " + root + "/sshd" + std::to_string(configs.size()) + ".pid\n");
        configLaunchers.push_back(launcher);
        return configs.size() - 1;
    };
    // Hosts of the host's namespace share daemons; each namespace's host has its own.
    long sharedConfig = -1;
    size_t sharedHosts = 0;
    for (size_t i = 0; i < hosts.size(); i++) {
        size_t at;
        if (!launcherOf(i).empty()) {
            at = newConfig(launcherOf(i));
        } else {
            // Opens a new shared daemon at shared host 0, 16, 32 and so on: 20 shared hosts give
            // one daemon with 16 addresses and one with 4. Hosts with launchers do not advance the
            // count.
            if (sharedConfig < 0 || sharedHosts % kHostsPerDaemon == 0)
                sharedConfig = (long)newConfig({});
            sharedHosts++;
            at = (size_t)sharedConfig;
        }
        configs[at] += "ListenAddress " + hosts[i] + ":" + std::to_string(port) + "\n";
    }
    // The port stands here so that callers can run ssh with just a host name. The host key is new
    // for each rig, so it is neither checked nor remembered, and BatchMode makes ssh fail where it
    // would wait for a password. IdentityFile names the user's real home, because that is where
    // the private one appears once mounted.
    dir.write("home/.ssh/config", "Host *\n  Port " + std::to_string(port) +
                                      "\n  StrictHostKeyChecking no\n  UserKnownHostsFile /dev/null\n"
                                      "  BatchMode yes\n  LogLevel ERROR\n  IdentityFile " +
                                      homeDir() + "/.ssh/id_ed25519\n");
    // ssh refuses a settings file that others can write to.
    chmod((root + "/home/.ssh/config").c_str(), 0600);
    chmod((root + "/home/.ssh").c_str(), 0700);
    // Some builds of sshd do not start without this folder; when it exists already, mkdir changes
    // nothing.
    mkdir("/run/sshd", 0755);

    // Mounts are made private first so that the bind mount does not spread outside. The final exec
    // replaces the shell, so the process started through the script becomes the command itself and
    // receives its signals.
    dir.write("wrap.sh", "#!/bin/sh\n# Runs the command with a private home that holds the test's ssh key.\n"
                         "mount --make-rprivate / || exit 97\n"
                         "mount --bind " +
                             root + "/home " + homeDir() + " || exit 98\nexec \"$@\"\n");
    for (size_t i = 0; i < configs.size(); i++) {
        std::string name = root + "/sshd" + std::to_string(i);
        dir.write("sshd" + std::to_string(i) + ".conf", configs[i]);
        daemons.emplace_back(new voraChildProcess());
        // The daemon runs under the private home too, so the remote shells read no start-up
        // files of the machine's own user: those can cost a tenth of a second per start and
        // make parallel starts wait on each other's locks. A namespace's daemon enters its
        // namespace first.
        std::vector<std::string> command = configLaunchers[i];
        // With -D sshd stays in the foreground and remains the child that stop() ends. All daemons
        // write to one log, which daemonLog() reads.
        command.insert(command.end(), {"/usr/bin/unshare", "-m", "/bin/sh", root + "/wrap.sh", "/usr/sbin/sshd", "-D",
                                       "-f", name + ".conf", "-E", root + "/sshd.log"});
        std::vector<std::string> args(command.begin() + 1, command.end());
        if (daemons.back()->start(command[0], args) != 0) {
            error = "sshd did not start";
            return -1;
        }
    }
    // A successful start only means the process was launched, so the ports are tried as well. The
    // ten seconds are shared by all hosts, and a namespace's address must be reachable from here.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (const std::string& h : hosts) {
        while (!accepts(h, port)) {
            if (std::chrono::steady_clock::now() > end) {
                error = "sshd does not listen on " + h + ": " + daemonLog();
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return 0;
}

void voraSshRig::stop()
{
    for (auto& d : daemons)
        d->stop();
    // Emptied so that a second stop() has nothing to do.
    daemons.clear();
}

std::string voraSshRig::daemonLog() const
{
    std::ifstream in(const_cast<voraTempDir&>(dir).path("sshd.log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> voraSshRig::wrapper() const
{
    // Valid after start(), which writes wrap.sh; the caller appends the program and its arguments.
    return {"/usr/bin/unshare", "-m", "/bin/sh", dir.path("wrap.sh")};
}

int voraSshRig::enterPrivateHome() const
{
    // Takes the same steps as wrap.sh, in the same order, through system calls. The calling
    // process stays in the new namespace, so this belongs in a child that can be given up, also
    // after a failure.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return -1;
    return mount(dir.path("home").c_str(), homeDir().c_str(), nullptr, MS_BIND, nullptr) == 0 ? 0 : -1;
}
