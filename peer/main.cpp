// quenda-peer: the test peer as a program, for trying the client by hand and for end-to-end
// tests across processes.
// Usage: quenda-peer [port] [--config FILE] [--state FILE] [--user ACCOUNT=IMID]...
//                    [--hold-messages] [--hold-state-writes MS] [--refusable-state]
//                    [--check-state-marks] [--seed N[,TEAMS,GROUPS,TOPICS]]
// Prints the port and the root public key (base64 DER) that the client's configuration needs as
// "security.root_key0" and "security.root_key6", then the ports of its image server and its
// resource (voice) server, which clients find through the image and voice server look-ups.
// --config: also serves the HTTP services (address list, version check, crash reports) and,
//   over TLS, the public-account service, the passport, cloud files, message search, the staff
//   directory and corporate pages; writes a client configuration for all of it to FILE (the TLS
//   certificate, which the client is told to trust, goes beside it as "peer-ca.pem") and prints
//   the two demo accounts (each with an id of its own unless --user names it), so that two
//   clients can chat; an account it does not know is created. Without --config such an account
//   is refused. The configuration keeps the client reconnecting while the peer is away.
// --state: the peer keeps what users made in that SQLite file and the folder beside it (FILE
//   with ".files" added), so that a peer started again on it has them: messages and what was
//   read and recalled, accounts and their numbers, profiles, friends, friend groups, blocks,
//   friend requests waiting for an answer, groups and discussion groups with their members
//   and details, and the pictures, files and voice clips it was given (numbers handed out are
//   never handed out again). What a request changed is in the file before its answer goes
//   out, so a peer killed at any time has everything it answered. With --config the HTTP
//   services listen on the ports they had (kept in FILE with ".ports" added, as the root key is
//   kept beside it), so that running clients reach a restarted peer; when one is taken the peer
//   does not start and says which (its certificate is new at each start: clients read
//   "peer-ca.pem" again at each TLS handshake). The ports a peer listens on with a state file
//   are claimed for that file (see PortClaims.h): a peer first started on another state file
//   meanwhile takes other ones. The demo directory and --seed go only into a new state file.
//   At a clean stop it prints how long answers waited for the file. What a test scripted is
//   not kept. --user gives an account its own id;
//   --hold-messages takes message requests and never answers them; --hold-state-writes MS
//   makes every write of the state file wait MS first (tests: a slow disk); --refusable-state
//   makes writes to the state file fail as on a full disk (SQLITE_FULL) from a SIGUSR1 on
//   ("state writes refused") until a SIGUSR2 ("state writes allowed"); --check-state-marks
//   prints, after each write of the state file, every row that differs from the file though no
//   change marked it ("unmarked row TABLE KEY"). Tests use the last three.
//   One peer at a time runs on a state file: a second one started on it (whatever its
//   options) says so and stops before it reads or writes any of it (the lock is on FILE with
//   ".lock" added).
// --seed: demo gets friends in teams, groups and discussion groups, messages waiting from six
//   friends with two of the chats pinned; with --config also two followed service
//   accounts and an organisation whose directory lists the second demo account and half the
//   friends in three departments.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/Base64Code.h"
#include "peer/ChatWindowAnswers.h"
#include "peer/ClientConfig.h"
#include "peer/CloudFileTokens.h"
#include "peer/FileTabAnswers.h"
#include "peer/MessageAnswers.h"
#include "peer/OrganisationAnswers.h"
#include "peer/PeerAppServices.h"
#include "peer/PeerCertificate.h"
#include "peer/PeerCloudFiles.h"
#include "peer/PeerHttpServer.h"
#include "peer/PeerMediaServers.h"
#include "peer/PeerStateFile.h"
#include "peer/PortClaims.h"
#include "peer/SearchAnswers.h"
#include "peer/SeedAnswers.h"
#include "peer/SeedConversations.h"
#include "peer/SocialAnswers.h"
#include "peer/StaffHttpPeer.h"
#include "peer/WirePeer.h"
#include "tests/support/StoreWriteRefusal.h"

namespace {
// The second account of a run, to chat with the demo account (any password is accepted).
constexpr const char* kSecondDemoAccount = "demo2";
constexpr const char* kSecondDemoImid = "10002";

volatile std::sig_atomic_t stopRequested = 0;
// --refusable-state: 1 refuse writes to the state file, 2 allow them again (0: as they are).
volatile std::sig_atomic_t stateWrites = 0;
void onStateWrites(int signal) {
    stateWrites = signal == SIGUSR1 ? 1 : 2;
}
void onSignal(int) {
    stopRequested = 1;
}
// The root key pair lives beside the state file (readable by its owner only), so that clients
// configured with its public half reach a restarted peer.
bool keepRootKey(quenda::peer::WirePeer& peer, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
        const std::vector<uint8_t> der((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
        return peer.setRootPrivateKeyDer(der);
    }
    const std::vector<uint8_t> der = peer.rootPrivateKeyDer();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, der.data(), der.size()) == static_cast<ssize_t>(der.size());
    return ::close(fd) == 0 && written;
}

// The ports of the HTTP services, kept beside the state file as "name port" lines, so that a
// peer started again on it listens where its clients' configuration points (a running client
// reads that configuration once).
std::map<std::string, int> keptPorts(const std::string& path) {
    std::map<std::string, int> ports;
    std::ifstream in(path);
    std::string name;
    int port = 0;
    while (in >> name >> port) {
        if (port > 0 && port <= 65535)
            ports[name] = port;
    }
    return ports;
}
bool keepPorts(const std::string& path, const std::map<std::string, int>& ports) {
    // A peer started again where it listened before has nothing to write (on a full disk too).
    if (keptPorts(path) == ports)
        return true;
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::trunc);
        for (const auto& [name, port] : ports)
            out << name << ' ' << port << '\n';
        if (!out.flush())
            return false;
    }
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
    return !ec;
}

// One peer to a state file: an exclusive lock on "<state file>.lock", held until the process
// ends (the system lets it go at any exit, a kill included, so a peer started again at once
// takes it). False when another peer holds it, or the lock file cannot be made.
bool lockState(const std::string& state) {
    const std::string path = state + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "quenda-peer: cannot make the lock file %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            std::fprintf(stderr,
                         "quenda-peer: the state file %s is in use by another quenda-peer\n",
                         state.c_str());
        } else {
            std::fprintf(stderr, "quenda-peer: cannot lock %s: %s\n", path.c_str(),
                         std::strerror(errno));
        }
        ::close(fd);
        return false;
    }
    return true;  // the descriptor stays open: the lock lasts as long as the process
}

int usage() {
    std::fprintf(stderr,
                 "usage: quenda-peer [port] [--config FILE] [--state FILE] "
                 "[--user ACCOUNT=IMID]... [--hold-messages] [--hold-state-writes MS] "
                 "[--refusable-state] [--check-state-marks] [--seed N[,TEAMS,GROUPS,TOPICS]]\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    long port = 0;
    std::string configPath;
    std::string state;
    quenda::peer::PeerLoginScript script;
    quenda::peer::MessageServerSettings settings;
    quenda::peer::SeedPlan seed;
    quenda::peer::SeedResult seedResult;
    bool seeded = false;
    std::chrono::milliseconds holdStateWrites{0};
    bool refusableState = false;
    bool checkStateMarks = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--config" && i + 1 < argc) {
            configPath = argv[++i];
        } else if (arg == "--state" && i + 1 < argc) {
            state = argv[++i];
        } else if (arg == "--user" && i + 1 < argc) {
            const std::string user = argv[++i];
            const size_t eq = user.find('=');
            if (eq == std::string::npos) {
                return usage();
            }
            script.accounts[user.substr(0, eq)] = user.substr(eq + 1);
        } else if (arg == "--seed" && i + 1 < argc) {
            seeded = true;
            if (!quenda::peer::parseSeedPlan(argv[++i], seed)) {
                return usage();
            }
        } else if (arg == "--hold-state-writes" && i + 1 < argc) {
            holdStateWrites = std::chrono::milliseconds(std::strtol(argv[++i], nullptr, 10));
        } else if (arg == "--refusable-state") {
            refusableState = true;
        } else if (arg == "--check-state-marks") {
            checkStateMarks = true;
        } else if (arg == "--hold-messages") {
            settings.answerMessages = false;
        } else if (!arg.empty() && arg[0] != '-') {
            port = std::strtol(arg.c_str(), nullptr, 10);
        } else {
            return usage();
        }
    }
    if (port < 0 || port > 65535) {
        return usage();
    }
    // An account the peer does not know is refused, never signed in as somebody else; a run
    // for trying the client by hand (--config) creates it instead.
    script.accounts.try_emplace(quenda::peer::kDemoAccount, script.imid);
    if (!configPath.empty()) {
        script.accounts.try_emplace(kSecondDemoAccount, kSecondDemoImid);
        script.unknownAccounts = quenda::peer::PeerLoginScript::UnknownAccount::Create;
    } else {
        script.unknownAccounts = quenda::peer::PeerLoginScript::UnknownAccount::Refuse;
    }
    // Each sign-in gets a passport of its own, so the search service knows whose messages to read.
    script.krsidPerSignIn = true;
    // Nothing of the state is read or written before the peer is the only one on it.
    if (!state.empty() && !lockState(state)) {
        return 1;
    }
    // Wrapped before the state file and the message store open, so that their writes can fail.
    if (refusableState && (state.empty() || !quenda::test::StoreWriteRefusal::install())) {
        std::fprintf(stderr, "quenda-peer: --refusable-state needs --state and the file layer\n");
        return 1;
    }
    // Before anything is printed: whoever started the peer may signal as soon as it reads a
    // line, and a stop asked for during the start is a clean stop once the start is done.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    if (refusableState) {
        std::signal(SIGUSR1, onStateWrites);
        std::signal(SIGUSR2, onStateWrites);
    }
    quenda::peer::WirePeer peer;
    peer.setLoginScript(script);
    if (!state.empty() && !keepRootKey(peer, state + ".rootkey")) {
        std::fprintf(stderr, "quenda-peer: cannot keep the root key beside %s\n", state.c_str());
        return 1;
    }
    if (!state.empty() && !quenda::peer::openMessageStore(peer, state)) {
        std::fprintf(stderr, "quenda-peer: cannot open the state file %s\n", state.c_str());
        return 1;
    }
    // What an earlier run on the state file kept comes back; only a new one is seeded.
    quenda::peer::PeerStateFile stateFile;
    bool restored = false;
    if (!state.empty()) {
        bool opened = false;
        restored = stateFile.open(peer, state, opened);
        if (!opened) {
            std::fprintf(stderr, "quenda-peer: cannot open the state file %s\n", state.c_str());
            return 1;
        }
    }
    if (!configPath.empty() && !restored)
        quenda::peer::seedDemoDirectory(peer, std::stoll(script.accounts[quenda::peer::kDemoAccount]),
                                        std::stoll(script.accounts[kSecondDemoAccount]));
    quenda::peer::setMessageServerSettings(peer, settings);
    if (seeded) {  // the demo account's friends, teams, groups and discussion groups
        seed.owner = std::strtoll(script.accounts[quenda::peer::kDemoAccount].c_str(), nullptr, 10);
        if (const auto second = script.accounts.find(kSecondDemoAccount);
            second != script.accounts.end()) {
            seed.alsoFriends.push_back(std::strtoll(second->second.c_str(), nullptr, 10));
        }
        if (!restored) {
            seedResult = quenda::peer::seedDirectory(peer, seed);
            quenda::peer::seedConversations(peer, seed.owner, seedResult);
        } else {  // the seeded friends are among those kept
            seedResult.friends = peer.withFamily<quenda::peer::SocialState>(
                [&](quenda::peer::SocialState& s) {
                    std::vector<int64_t> friends;
                    for (const auto& f : s.users.read(seed.owner).friends)
                        if (std::find(seed.alsoFriends.begin(), seed.alsoFriends.end(), f.imid) ==
                            seed.alsoFriends.end())
                            friends.push_back(f.imid);
                    return friends;
                });
        }
    }
    stateFile.holdWrites(holdStateWrites);
    stateFile.checkMarks(checkStateMarks);
    if (!state.empty() && !stateFile.keep(peer)) {
        std::fprintf(stderr, "quenda-peer: cannot write the state file %s\n", state.c_str());
        return 1;
    }
    // With a state file the peer is meant to be started again on the port it prints: a free one
    // is taken where it stays free, and claimed for the state file.
    std::optional<quenda::peer::PortClaims> claims;
    if (!state.empty())
        claims.emplace(state);
    bool listening = false;
    if (port == 0 && claims) {
        listening = claims->startOnFreePort([&](int candidate) {
            return peer.start(static_cast<uint16_t>(candidate));
        }) != 0;
    }
    if (!listening && !peer.start(static_cast<uint16_t>(port))) {
        std::fprintf(stderr, "quenda-peer: cannot listen on 127.0.0.1:%ld\n", port);
        return 1;
    }
    if (claims)
        claims->claim(peer.port());
    const std::vector<uint8_t> der = peer.rootPublicKeyDer();
    quenda::engine::Base64Code coder;
    int32_t length = static_cast<int32_t>(der.size());
    const char* text = coder.Base64Encode(der.data(), length);
    std::string key = text != nullptr ? std::string(text, static_cast<size_t>(length)) : "";
    std::erase(key, '\n');
    std::printf("port %u\nroot_key %s\n", peer.port(), key.c_str());
    quenda::peer::PeerMediaServers media;
    if (!state.empty()) {
        const std::filesystem::path kept(quenda::peer::peerFilesFolder(state));
        media.images().keepIn((kept / "images").string());
        media.resources().keepIn((kept / "voice").string());
    }
    if (!media.start(peer)) {
        std::fprintf(stderr, "quenda-peer: cannot start the image and resource servers\n");
        return 1;
    }
    std::printf("image_server %u\nresource_server %u\n", media.images().port(),
                media.resources().port());

    std::unique_ptr<quenda::peer::PeerHttpServer> http;
    std::unique_ptr<quenda::peer::PeerHttpServer> https;
    std::unique_ptr<quenda::peer::PeerAppServices> services;
    std::unique_ptr<quenda::peer::StaffHttpPeer> staff;
    std::unique_ptr<quenda::peer::PeerCloudFiles> cloudFiles;
    std::unique_ptr<quenda::peer::FileTabAnswers> fileTabPages;
    // A peer started again on its state file listens where it listened before, or says why not.
    const std::string portsPath = state.empty() ? std::string() : state + ".ports";
    const std::map<std::string, int> ports =
        state.empty() ? std::map<std::string, int>() : keptPorts(portsPath);
    auto startService = [&](const char* name, const std::function<bool(int)>& start) {
        const auto kept = ports.find(name);
        const int port = kept == ports.end() ? 0 : kept->second;
        if (port == 0 && claims && claims->startOnFreePort(start) != 0)
            return true;
        if (start(port)) {
            if (port != 0 && claims)
                claims->claim(port);
            return true;
        }
        if (port != 0) {
            std::fprintf(stderr,
                         "quenda-peer: cannot listen on 127.0.0.1:%d for the %s service, where "
                         "its clients reach it: the port is taken (stop what holds it, or "
                         "remove %s to take new ports and restart the clients)\n",
                         port, name, portsPath.c_str());
        } else {
            std::fprintf(stderr, "quenda-peer: cannot start the %s service\n", name);
        }
        return false;
    };
    if (!configPath.empty()) {
        http = std::make_unique<quenda::peer::PeerHttpServer>();
        https = std::make_unique<quenda::peer::PeerHttpServer>();
        services = std::make_unique<quenda::peer::PeerAppServices>();
        staff = std::make_unique<quenda::peer::StaffHttpPeer>();
        // One certificate for both TLS listeners, so the client trusts one file (a new one at
        // each start: the client reads it at each TLS handshake).
        if (!https->useTls() || !staff->useTls(https->certificate()) ||
            !services->useTls(https->certificate())) {
            std::fprintf(stderr, "quenda-peer: cannot start the HTTP services\n");
            return 1;
        }
        if (!startService("http", [&](int p) { return http->start("127.0.0.1", p); }) ||
            !startService("https", [&](int p) { return https->start("127.0.0.1", p); }) ||
            !startService("staff", [&](int p) { return staff->start(p); }) ||
            !startService("services", [&](int p) { return services->start("127.0.0.1", p); })) {
            return 1;
        }
        // The cloud-file services keep their bytes (and with a state file what they are)
        // beside the state file, else beside the configuration.
        cloudFiles = std::make_unique<quenda::peer::PeerCloudFiles>(
            state.empty()
                ? (std::filesystem::absolute(std::filesystem::path(configPath).parent_path()) /
                   "peer-cloud-files")
                      .string()
                : (std::filesystem::absolute(quenda::peer::peerFilesFolder(state)) / "cloud")
                      .string());
        if (!state.empty())
            cloudFiles->keepIndex();
        cloudFiles->setDecoders(quenda::peer::coreUkDecoder(), quenda::peer::coreTokenDecoder());
        cloudFiles->setPassportCheck([&peer](const std::string& krsid) {
            return quenda::peer::peerUserOfPassport(peer, krsid).has_value();
        });
        fileTabPages = std::make_unique<quenda::peer::FileTabAnswers>(*cloudFiles);
        if (!startService("cloud", [&](int p) { return cloudFiles->start(https->certificate(), p); }))
            return 1;
        if (!state.empty() &&
            !keepPorts(portsPath, {{"http", http->port()},
                                   {"https", https->port()},
                                   {"staff", staff->port()},
                                   {"services", services->port()},
                                   {"cloud", cloudFiles->port()}})) {
            std::fprintf(stderr, "quenda-peer: cannot write %s\n", portsPath.c_str());
            return 1;
        }
        // Users write to the service accounts of the public-account service.
        quenda::peer::setPeerServiceAccounts(
            peer, [accounts = &https->publicAccounts()](int64_t id) {
                return accounts->hasAccount(id);
            });
        quenda::peer::installStaffSearch(*staff, peer);
        quenda::peer::installServiceAccountSearchPage(*staff, peer);
        if (seeded) {  // followed service accounts; half the friends are colleagues
            quenda::peer::seedServiceAccounts(https->publicAccounts());
            quenda::peer::installOrganisation(
                peer, *staff,
                quenda::peer::demoOrganisation(
                    seed.owner, seed.alsoFriends.empty() ? 0 : seed.alsoFriends.front(),
                    {seedResult.friends.begin(),
                     seedResult.friends.begin() + static_cast<long>(seedResult.friends.size() / 2)}));
        }
        http->messageSearch().attachStore(quenda::peer::peerMessageSearchStore(peer));
        https->messageSearch().attachStore(quenda::peer::peerMessageSearchStore(peer));
        const std::string caFile =
            std::filesystem::absolute(std::filesystem::path(configPath).parent_path() /
                                      "peer-ca.pem")
                .string();
        if (!https->certificate()->writePem(caFile)) {
            std::fprintf(stderr, "quenda-peer: cannot write %s\n", caFile.c_str());
            return 1;
        }
        quenda::peer::ClientConfigParts parts;
        parts.wirePort = peer.port();
        parts.rootKeyDer = der;
        parts.ipListUrl = http->url("/zudns/");
        parts.appServices = services->baseUrl();
        parts.publicServiceRoot = https->url("/");
        parts.tlsCaFile = caFile;
        parts.passportService = https->url("");
        parts.cloudService = https->url("");
        parts.searchService = https->url("");
        // The staff directory and the corporate pages answer only what a test scripts (404
        // otherwise); the "/gecs/" paths of the directory would clash with the public
        // accounts' on the main listener.
        parts.staffService = staff->url("");
        parts.corpService = staff->url("");
        parts.corpResourceService = staff->url("/page");
        parts.fileshareService = cloudFiles->baseUrl() + "/fileshare";
        parts.velmService = cloudFiles->baseUrl();
        parts.velmDownloadService = cloudFiles->baseUrl() + "/velmdl";
        parts.traskHost = cloudFiles->hostAndPort();
        std::ofstream out(configPath, std::ios::trunc);
        out << quenda::peer::clientConfig(parts);
        out.close();
        if (!out) {
            std::fprintf(stderr, "quenda-peer: cannot write %s\n", configPath.c_str());
            return 1;
        }
        std::printf("config %s\ndemo account: %s  password: %s\n", configPath.c_str(),
                    quenda::peer::kDemoAccount, quenda::peer::kDemoPassword);
        std::printf("second demo account: %s  password: %s\n", kSecondDemoAccount,
                    quenda::peer::kDemoPassword);
    }
    std::fflush(stdout);
    while (stopRequested == 0) {
        peer.waitFor([] { return stopRequested != 0 || stateWrites != 0; },
                     std::chrono::milliseconds(200));
        if (stateWrites == 1) {
            quenda::test::StoreWriteRefusal::refuse(std::filesystem::absolute(state).string());
            std::printf("state writes refused\n");
        } else if (stateWrites == 2) {
            quenda::test::StoreWriteRefusal::allow();
            std::printf("state writes allowed\n");
        }
        if (stateWrites != 0)
            std::fflush(stdout);
        stateWrites = 0;
    }
    if (cloudFiles)
        cloudFiles->stop();
    if (staff)
        staff->stop();
    if (services)
        services->stop();
    if (https)
        https->stop();
    if (http)
        http->stop();
    media.stop();
    peer.stop();
    if (!state.empty() && !stateFile.save(peer)) {
        std::fprintf(stderr, "quenda-peer: cannot write the state file %s\n", state.c_str());
        return 1;
    }
    uint64_t held = 0;
    const auto p99 = stateFile.answerWait(0.99, &held);
    if (!state.empty()) {  // with none held too: the bench and the soak wait for the line
        std::printf("answers held for the state file: %llu, p50 %.2f ms, p99 %.2f ms\n",
                    static_cast<unsigned long long>(held),
                    static_cast<double>(stateFile.answerWait(0.5).count()) / 1000.0,
                    static_cast<double>(p99.count()) / 1000.0);
    }
    return 0;
}
