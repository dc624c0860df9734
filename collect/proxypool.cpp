#include "proxypool.h"

#include "sourcebackoff.h"

#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>

ProxyVerdict proxyVerdictOf(FetchOutcome outcome)
{
    switch (outcome) {
    case FetchOutcome::Ok:
    case FetchOutcome::Empty:
        return ProxyVerdict::Answer;
    case FetchOutcome::ConnectFailed:
    case FetchOutcome::Timeout:
        return ProxyVerdict::MemberFailure;
    case FetchOutcome::Http403:
    case FetchOutcome::Http429:
    case FetchOutcome::NoMatch:
        return ProxyVerdict::SourceRefusal;
    default:
        return ProxyVerdict::Other;
    }
}

namespace {

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void count(ProxyMemberFigures &figures, FetchOutcome outcome)
{
    ++figures.requests;
    switch (outcome) {
    case FetchOutcome::ConnectFailed:
    case FetchOutcome::Timeout: ++figures.connectFailures; break;
    case FetchOutcome::Http403: ++figures.refusals403; break;
    case FetchOutcome::Http429: ++figures.refusals429; break;
    case FetchOutcome::NoMatch: ++figures.noMatch; break;
    default: break;
    }
}

} // namespace

ProxyPool::ProxyPool(QVector<tProxyMember> members, Settings settings, Clock nowMs, Jitter jitter)
    : m_members(std::move(members))
    , m_settings(settings)
    , m_now(nowMs ? std::move(nowMs) : Clock(steadyMs))
    , m_jitter(std::move(jitter))
    , m_states(size_t(m_members.size()))
{
    if (m_settings.ratePerSecond > 0)
        m_intervalMs = qMax<qint64>(1, qint64(1000.0 / m_settings.ratePerSecond + 0.5));
    if (!m_jitter) {
        auto engine = std::make_shared<std::mt19937>(std::random_device{}());
        auto lock = std::make_shared<std::mutex>();
        m_jitter = [engine, lock] {
            std::lock_guard<std::mutex> guard(*lock);
            return std::uniform_real_distribution<double>(0.0, 1.0)(*engine);
        };
    }
}

ProxyPool::Lane &ProxyPool::laneLocked(int member, int source)
{
    std::vector<Lane> &lanes = m_states[size_t(member)].lanes;
    if (size_t(source) >= lanes.size())
        lanes.resize(size_t(source) + 1);
    return lanes[size_t(source)];
}

const ProxyPool::Lane *ProxyPool::laneLocked(int member, int source) const
{
    const std::vector<Lane> &lanes = m_states[size_t(member)].lanes;
    return size_t(source) < lanes.size() ? &lanes[size_t(source)] : nullptr;
}

bool ProxyPool::coolingLocked(int member, int source, qint64 now) const
{
    const State &state = m_states[size_t(member)];
    if (state.coolUntil > now)
        return true;
    if (!state.underWay.empty() && *state.underWay.begin() + kSilentAfterMs <= now)
        return true;
    const Lane *lane = laneLocked(member, source);
    return lane && lane->coolUntil > now;
}

int ProxyPool::pickLocked(int source, qint64 now) const
{
    auto ready = [&](int member) {
        if (coolingLocked(member, source, now))
            return false;
        const State &state = m_states[size_t(member)];
        const bool reserved = !state.reservedAt.empty()
                              && *state.reservedAt.rbegin() + kSilentAfterMs > now;
        if (!state.replied && (reserved || !state.underWay.empty()))
            return false; // one at a time until it has replied
        const Lane *lane = laneLocked(member, source);
        return !lane || lane->nextSlot <= now;
    };
    if (m_settings.sticky && size_t(source) < m_sticky.size()) {
        const int kept = m_sticky[size_t(source)];
        // A sticky member that is only waiting for its rate slot is waited for.
        if (kept >= 0 && !coolingLocked(kept, source, now))
            return ready(kept) ? kept : -1;
    }
    int best = -1;
    qint64 bestRested = 0;
    for (int member = 0; member < m_members.size(); ++member) {
        if (!ready(member))
            continue;
        const Lane *lane = laneLocked(member, source);
        const qint64 lastUsed = lane ? lane->lastUsed : -1;
        if (best < 0 || lastUsed < bestRested) {
            best = member;
            bestRested = lastUsed;
        }
    }
    return best;
}

int ProxyPool::reserve(int source)
{
    if (source < 0 || m_members.isEmpty())
        return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    const qint64 now = m_now();
    const int member = pickLocked(source, now);
    if (member < 0)
        return -1;
    Lane &lane = laneLocked(member, source);
    lane.lastUsed = ++m_uses;
    lane.nextSlot = now + m_intervalMs;
    if (size_t(source) >= m_sticky.size())
        m_sticky.resize(size_t(source) + 1, -1);
    m_sticky[size_t(source)] = member;
    if (size_t(source) >= m_reserved.size())
        m_reserved.resize(size_t(source) + 1);
    m_reserved[size_t(source)].push_back(member);
    std::multiset<qint64> &reservedAt = m_states[size_t(member)].reservedAt;
    // Those of dropped tasks, which nobody will take.
    while (!reservedAt.empty() && *reservedAt.begin() + kSilentAfterMs <= now)
        reservedAt.erase(reservedAt.begin());
    reservedAt.insert(now);
    return member;
}

int ProxyPool::take(int source, qint64 *ticket)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (source >= 0 && size_t(source) < m_reserved.size()
            && !m_reserved[size_t(source)].empty()) {
            const int member = m_reserved[size_t(source)].front();
            m_reserved[size_t(source)].pop_front();
            const qint64 now = m_now();
            State &state = m_states[size_t(member)];
            if (!state.reservedAt.empty())
                state.reservedAt.erase(state.reservedAt.begin());
            state.underWay.insert(now);
            if (ticket)
                *ticket = now;
            return member;
        }
    }
    if (reserve(source) < 0)
        return -1;
    return take(source, ticket);
}

void ProxyPool::release(int member, qint64 ticket)
{
    if (member < 0 || member >= m_members.size())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::multiset<qint64> &underWay = m_states[size_t(member)].underWay;
    const auto it = underWay.find(ticket);
    if (it != underWay.end())
        underWay.erase(it);
}

qint64 ProxyPool::waitMs(int source) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const qint64 now = m_now();
    if (m_members.isEmpty())
        return -1;
    if (pickLocked(source, now) >= 0)
        return 0;
    qint64 soonest = -1;
    for (int member = 0; member < m_members.size(); ++member) {
        const State &state = m_states[size_t(member)];
        if (!state.underWay.empty() && *state.underWay.begin() + kSilentAfterMs <= now)
            continue; // back when it answers; no time is known
        const Lane *lane = laneLocked(member, source);
        qint64 at = std::max(state.coolUntil, lane ? lane->coolUntil : 0);
        at = std::max(at, lane ? lane->nextSlot : 0);
        const qint64 wait = std::max<qint64>(1, at - now);
        if (soonest < 0 || wait < soonest)
            soonest = wait;
    }
    return soonest;
}

bool ProxyPool::usableFor(int source) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const qint64 now = m_now();
    for (int member = 0; member < m_members.size(); ++member)
        if (!coolingLocked(member, source, now))
            return true;
    return false;
}

qint64 ProxyPool::cooldownLocked(int failures, qint64 retryAfterMs)
{
    if (retryAfterMs >= 0)
        return std::min(retryAfterMs, kMaxCooldownMs);
    qint64 base = kFirstCooldownMs;
    for (int i = 1; i < failures && base < kMaxCooldownMs; ++i)
        base *= 2;
    base = std::min(base, kMaxCooldownMs);
    // +-10 %, so that members banned together do not all come back at once.
    const double factor = 0.9 + 0.2 * m_jitter();
    return std::min(kMaxCooldownMs, qint64(double(base) * factor));
}

void ProxyPool::record(int member, int source, FetchOutcome outcome, qint64 retryAfterMs)
{
    if (member < 0 || member >= m_members.size() || source < 0
        || outcome == FetchOutcome::Cancelled)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    const qint64 now = m_now();
    State &state = m_states[size_t(member)];
    Lane &lane = laneLocked(member, source);
    count(state.figures, outcome);
    count(lane.figures, outcome);
    const ProxyVerdict verdict = proxyVerdictOf(outcome);
    state.replied = verdict != ProxyVerdict::MemberFailure;
    switch (verdict) {
    case ProxyVerdict::Answer:
        // The member works, and this source takes it again; another source
        // that refused it keeps its cool-down.
        state.coolUntil = 0;
        state.failures = 0;
        lane.coolUntil = 0;
        lane.failures = 0;
        break;
    case ProxyVerdict::MemberFailure:
        if (state.coolUntil > now)
            break; // under way before the cool-down began
        ++state.failures;
        state.coolUntil = now + cooldownLocked(state.failures, -1);
        break;
    case ProxyVerdict::SourceRefusal: {
        if (lane.coolUntil > now) {
            // Only a longer Retry-After moves the end.
            if (retryAfterMs >= 0)
                lane.coolUntil = std::max(lane.coolUntil, now + std::min(retryAfterMs, kMaxCooldownMs));
            break;
        }
        ++lane.failures;
        lane.coolUntil = now + cooldownLocked(lane.failures, retryAfterMs);
        break;
    }
    case ProxyVerdict::Other:
        break;
    }
}

ProxyMemberFigures ProxyPool::figures(int member) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (member < 0 || member >= m_members.size())
        return {};
    return m_states[size_t(member)].figures;
}

ProxyMemberFigures ProxyPool::figures(int member, int source) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (member < 0 || member >= m_members.size())
        return {};
    const Lane *lane = laneLocked(member, source);
    return lane ? lane->figures : ProxyMemberFigures{};
}

qint64 ProxyPool::cooldownRemainingMs(int member, int source) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (member < 0 || member >= m_members.size())
        return 0;
    const qint64 now = m_now();
    qint64 until = m_states[size_t(member)].coolUntil;
    if (source >= 0)
        if (const Lane *lane = laneLocked(member, source))
            until = std::max(until, lane->coolUntil);
    return std::max<qint64>(0, until - now);
}

QString proxyFailureText(const ProxyMemberFigures &figures)
{
    const QList<QPair<QString, int>> parts = {
        {QStringLiteral("连接失败或超时"), figures.connectFailures},
        {QStringLiteral("HTTP 403"), figures.refusals403},
        {QStringLiteral("HTTP 429"), figures.refusals429},
        {QStringLiteral("回复格式不符"), figures.noMatch},
    };
    QStringList texts;
    for (const auto &part : parts)
        if (part.second > 0)
            texts.append(QStringLiteral("%1 %2 次").arg(part.first).arg(part.second));
    return texts.join(QStringLiteral("，"));
}

QStringList proxyHealthLines(const ProxyPool &pool)
{
    QStringList lines;
    for (int member = 0; member < pool.size(); ++member) {
        const ProxyMemberFigures figures = pool.figures(member);
        if (figures.failures() == 0)
            continue;
        QString line = QStringLiteral("代理 %1：%2 次请求中失败 %3 次（%4）")
                           .arg(pool.member(member).label())
                           .arg(figures.requests)
                           .arg(figures.failures())
                           .arg(proxyFailureText(figures));
        const qint64 cooling = pool.cooldownRemainingMs(member);
        if (cooling > 0)
            line += QStringLiteral("，还要停用 %1 秒").arg(secondsRoundedUp(cooling));
        lines.append(line);
    }
    return lines;
}

QStringList proxySourceLines(const ProxyPool &pool, int source)
{
    QStringList lines;
    for (int member = 0; member < pool.size(); ++member) {
        const ProxyMemberFigures figures = pool.figures(member, source);
        if (figures.failures() == 0)
            continue;
        QString line = QStringLiteral("代理 %1：失败 %2 次（%3）")
                           .arg(pool.member(member).label())
                           .arg(figures.failures())
                           .arg(proxyFailureText(figures));
        const qint64 cooling = pool.cooldownRemainingMs(member, source);
        if (cooling > 0)
            line += QStringLiteral("，停用中");
        lines.append(line);
    }
    return lines;
}
