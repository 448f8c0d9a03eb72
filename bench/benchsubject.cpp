// Setting up the contenders of one image.
#include "benchsubject.h"

#include <algorithm>
#include <stdexcept>

#include "benchencoding.h"
#include "coredecode.h"
#include "moduledecode.h"
#include "peers.h"
#include "serialfloor.h"

namespace Bench {

// The objects the contenders' decode functions work on; they live as long as the subject.
struct CBenchSubject::Jobs {
    // The decode functions in m_contenders hold references to these objects. Each object sits
    // behind its own unique_ptr, so it keeps its address when AddOurs runs for another mode and
    // the vectors grow.
    std::vector<std::unique_ptr<EncodedImage>> encodings;
    std::vector<std::unique_ptr<CModuleDecodeJob>> modules;
    std::vector<std::unique_ptr<CCoreDecodeJob>> cores;
    std::vector<std::unique_ptr<CSerialFloor>> floors;
    std::vector<std::unique_ptr<IPeerCodec>> peers;
    // Unlike the jobs above, these buffers are held by value, and the peers' decode functions
    // refer to the elements themselves. The outer vector must therefore keep its size once
    // AddPeers has set it.
    std::vector<std::vector<std::uint8_t>> peerOutputs;
};

namespace {

std::string ModeSuffix(std::int32_t mode) {
    return "-m" + std::to_string(mode);
}

} // namespace

CBenchSubject::CBenchSubject(BenchImage image, const SubjectOptions& options)
    : m_image(std::move(image)), m_jobs(std::make_unique<Jobs>()) {
    if (options.modes.empty()) throw std::invalid_argument("no mode to measure");
    const bool hasMode1 = std::find(options.modes.begin(), options.modes.end(), 1) != options.modes.end();
    // The empty case is refused first, as front() needs an element. Modes {0, 1} give peer mode 1,
    // and {0} alone gives 0.
    m_peerMode = hasMode1 ? 1 : options.modes.front();
    for (std::int32_t mode : options.modes) AddOurs(mode, options);
    if (options.peers) AddPeers();
}

// Defined here, where Jobs is a complete type: the unique_ptr could not delete it from the header.
CBenchSubject::~CBenchSubject() = default;

// Compares with the pixels of the contender's own mode. An output of another length fails as well,
// because whole vectors are compared.
void CBenchSubject::Check(const Contender& contender, const std::vector<std::uint8_t>& output) {
    if (output != m_image.pixels[contender.mode])
        throw std::runtime_error(contender.label + " does not give back the quantised image of " +
                                 m_image.name);
}

void CBenchSubject::AddOurs(std::int32_t mode, const SubjectOptions& options) {
    const std::string m = ModeSuffix(mode);
    const std::string modeText = "mode " + std::to_string(mode);
    auto& encoded =
        *m_jobs->encodings.emplace_back(std::make_unique<EncodedImage>(EncodeImage(m_image, mode)));

    auto& module = *m_jobs->modules.emplace_back(std::make_unique<CModuleDecodeJob>(m_image, encoded));
    Contender viaModule{
        "module" + m, "ours, module, " + modeText, ContenderKind::Module,          mode,
        "",           encoded.StoredBytes(),       [&module] { module.Decode(); }, std::nullopt};
    module.Decode();
    Check(viaModule, module.Output());
    // The measuring decode is a separate call from the timed one, so its output is checked again.
    viaModule.footprint = module.DecodeMeasured();
    Check(viaModule, module.Output());
    m_contenders.push_back(std::move(viaModule));

    // Made even when options.core is off, because the serial floor below is built from this job's
    // RecordBands().
    auto& core = *m_jobs->cores.emplace_back(std::make_unique<CCoreDecodeJob>(m_image, encoded));
    if (options.core) {
        Contender viaCore{"core" + m, "ours, core, " + modeText, ContenderKind::Core,        mode,
                          "",         encoded.StoredBytes(),     [&core] { core.Decode(); }, std::nullopt};
        core.Decode();
        Check(viaCore, core.Output());
        viaCore.footprint = core.DecodeMeasured();
        m_contenders.push_back(std::move(viaCore));
    }
    if (!options.floor) return;
    auto& floor =
        *m_jobs->floors.emplace_back(std::make_unique<CSerialFloor>(m_image, encoded, core.RecordBands()));
    // Both readers run on the same floor object, so each output is checked before the next reader
    // runs. For mode 0 the ids are floor32-m0 and floor64-m0.
    for (FloorReader reader : {FloorReader::Bits32Refill16, FloorReader::Bits64Refill8Bytes}) {
        const bool wide = reader == FloorReader::Bits64Refill8Bytes;
        Contender viaFloor{std::string(wide ? "floor64" : "floor32") + m,
                           std::string("serial floor, ") + modeText + ", " + FloorReaderName(reader),
                           ContenderKind::Floor,
                           mode,
                           "",
                           encoded.StoredBytes(),
                           [&floor, reader] { floor.Run(reader); },
                           std::nullopt};
        floor.Run(reader);
        Check(viaFloor, floor.Output());
        m_contenders.push_back(std::move(viaFloor));
    }
}

void CBenchSubject::AddPeers() {
    const std::vector<std::uint8_t>& pixels = m_image.pixels[m_peerMode];
    m_jobs->peers = CreatePeers();
    // Sized once, before any reference to an element is captured. Adding buffers one by one inside
    // the loop could move the earlier ones and leave their decode functions with dangling
    // references.
    m_jobs->peerOutputs.resize(m_jobs->peers.size());
    for (std::size_t i = 0; i < m_jobs->peers.size(); ++i) {
        IPeerCodec& peer = *m_jobs->peers[i];
        std::vector<std::uint8_t>& output = m_jobs->peerOutputs[i];
        // Decode gets only a bare pointer, so the buffer must have its full size beforehand.
        output.assign(pixels.size(), 0);
        // Encoding happens once, outside the timed function, and before the contender asks for
        // CompressedBytes().
        peer.Encode(pixels.data(), m_image.width, m_image.height);
        Contender contender{peer.Id(),
                            peer.Name(),
                            ContenderKind::Peer,
                            m_peerMode,
                            peer.Form(),
                            std::int64_t(peer.CompressedBytes()),
                            [&peer, &output] { peer.Decode(output.data()); },
                            std::nullopt};
        // Run through the contender's own function, so the check covers exactly what is timed
        // later.
        contender.decode();
        Check(contender, output);
        m_contenders.push_back(std::move(contender));
    }
}

} // namespace Bench
