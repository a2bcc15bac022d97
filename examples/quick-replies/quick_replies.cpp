/*
 * Serves quick replies over four routes: list, read one, add and remove. The replies come from two
 * stores guarded by lock_. The stock replies are rebuilt whole from a host resource, once at start
 * and again whenever that resource's event arrives. The users' own replies are kept as shared
 * const pointers under their numbers. Readers take the lock shared and copy what they return,
 * while ReplaceStock, Add and Remove take it exclusively. Add and Remove change own_ inside
 * replyEvents_.Write under the reply's id, and their lambdas return a ReplyChange, or nothing when
 * refused. SendReplyChange sends a change as a resource event on the reply's URI.
 */
#include "quick_replies.h"

#include <charconv>
#include <mutex>
#include <utility>

#include "sdk/binding/converter.h"

namespace QuickReplies {

namespace {

using Korvo::HandlerError;

constexpr std::string_view kRepliesRoute = "/quick-replies/v1/replies";
constexpr std::string_view kReplyRoute = "/quick-replies/v1/replies/{id}";
constexpr std::string_view kOwnIdPrefix = "r";
constexpr std::string_view kStockIdPrefix = "stock-";
constexpr std::string_view kStockAuthor = "client";
constexpr size_t kMaxTextBytes = 280;
constexpr size_t kMaxTags = 16;

bool HasTag(const QuickReply& reply, const std::string& tag) {
    for (const std::string& own : reply.tags) {
        if (own == tag) return true;
    }
    return false;
}

// The number of a user's reply id ("r12" -> 12); nothing for any other text.
std::optional<uint64_t> OwnNumber(std::string_view id) {
    if (!id.starts_with(kOwnIdPrefix)) return std::nullopt;
    id.remove_prefix(kOwnIdPrefix.size());
    uint64_t number = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
    // Rejects a bare "r", trailing text such as "r12x", and numbers too large for uint64_t.
    // Leading zeros pass: "r007" gives 7, so it finds the reply whose id is r7.
    if (error != std::errc() || end != id.data() + id.size() || id.empty()) return std::nullopt;
    return number;
}

HandlerError NoSuchReply(const std::string& id) { return HandlerError(404, "No quick reply '" + id + "'"); }

}  // namespace

void QuickRepliesPlugin::RegisterRoutes() {
    AddEnum<Tone>("QuickReplyTone")
        .Enumerator("Friendly", Tone::Friendly, "warm, informal")
        .Enumerator("Neutral", Tone::Neutral, "plain")
        .Enumerator("Formal", Tone::Formal, "polite, for people one does not know well")
        .Description("How a reply sounds.");
    AddType<QuickReply>("QuickReply")
        .Field("id", &QuickReply::id)
        .Field("text", &QuickReply::text)
        .Field("tone", &QuickReply::tone)
        .Field("tags", &QuickReply::tags)
        .Field("author", &QuickReply::author);
    // The stock shape has no id or author; ReplaceStock assigns both.
    AddType<StockReply>("QuickReplyStock")
        .Field("text", &StockReply::text)
        .Field("tone", &StockReply::tone)
        .Field("tags", &StockReply::tags);

    // The list and the add share one path, as do the read and the remove; the HTTP method tells
    // them apart.
    AddGetRoute(kRepliesRoute, &QuickRepliesPlugin::List)
        .QueryArgument("tone", "only replies of this tone")
        .QueryArgument("tag", "only replies with this tag")
        .SetDescription("The client's stock replies, then the users' own, in the order they were added.")
        .SetHelp("GET /quick-replies/v1/replies?tone=Friendly&tag=game lists the friendly replies tagged "
                 "'game'. Both filters are optional; together a reply must pass both.");
    AddGetRoute(kReplyRoute, &QuickRepliesPlugin::Get)
        .PathArgument("id", "the reply's id, as listed")
        .SetDescription("One reply.")
        .SetHelp("GET /quick-replies/v1/replies/stock-1 reads the first stock reply; 404 when there is no such id.");
    AddPostRoute(kRepliesRoute, &QuickRepliesPlugin::Add)
        .HeaderArgument("X-Korvo-User", "who adds the reply; becomes its author")
        .BodyArgument("reply", "text (required), tone and tags; id and author are assigned")
        .SetDescription("Adds a reply of the user's own and answers it with its id.")
        .SetHelp("POST /quick-replies/v1/replies with the header X-Korvo-User: ada and the body "
                 "{\"text\":\"brb\",\"tone\":\"Friendly\",\"tags\":[\"status\"]}. The text is 1 to 280 bytes, "
                 "with at most 16 tags.");
    AddRoute(Korvo::HttpMethod::Delete, kReplyRoute, &QuickRepliesPlugin::Remove)
        .PathArgument("id", "the reply's id")
        .HeaderArgument("X-Korvo-User", "who asks; only a reply's author removes it")
        .SetDescription("Removes a reply of the user's own.")
        .SetHelp("DELETE /quick-replies/v1/replies/r1 with the header X-Korvo-User of its author. Stock replies "
                 "cannot be removed (403), nor can other users' (403).");
}

bool QuickRepliesPlugin::OnStart() {
    // Listening first: a change announced while the first read is under way
    // is not missed.
    AddResourceListener(std::string(kStockRepliesUri), [this](const Korvo::Resource& resource) {
        std::vector<StockReply> stock;
        Korvo::BindingResult converted;
        Korvo::ToNative(converted, stock, resource.data, "data", Registry());
        if (converted.Failed()) {
            // An event without the list in it: ask the host for the list.
            ReadStockFromHost();
            return;
        }
        // Both the event and ReadStockFromHost end in ReplaceStock, so whichever list arrives last
        // is the one kept.
        ReplaceStock(stock);
    });
    SubscribeEvent(std::string(kStockRepliesUri));
    // Start succeeds even when this read fails; the stock list then stays as it was until an event
    // carries one.
    ReadStockFromHost();
    return true;
}

void QuickRepliesPlugin::ReadStockFromHost() {
    Korvo::RemotingResult<std::vector<StockReply>> stock =
        RequestFromHost<std::vector<StockReply>>(Korvo::HttpMethod::Get, kStockRepliesUri);
    if (stock.IsError()) {
        const std::string message(stock.Message());
        Korvo::LogMessage(Korvo::Warn, Korvo::kLogGroupDebug, "quick-replies: no stock replies: %s",
                          message.c_str());
        return;
    }
    ReplaceStock(stock.Value());
}

// Ids are numbered from 1 in list order, so three entries become stock-1, stock-2 and stock-3. A
// later list may give the same id to a different reply. The new list is built outside the lock and
// swapped in. The guard is released before replies, which now holds the old list, is destroyed.
void QuickRepliesPlugin::ReplaceStock(const std::vector<StockReply>& stock) {
    std::vector<QuickReply> replies;
    replies.reserve(stock.size());
    for (const StockReply& entry : stock) {
        QuickReply reply{std::string(kStockIdPrefix), entry.text, entry.tone, entry.tags, std::string(kStockAuthor)};
        reply.id.append(std::to_string(replies.size() + 1));
        replies.push_back(std::move(reply));
    }
    std::unique_lock guard(lock_);
    stock_.swap(replies);
}

// Stock replies come first, then own replies in own_'s iteration order, each copied under the
// shared lock. An absent filter passes every reply; with both filters given, a reply must pass
// both.
Korvo::HandlerResult<std::vector<QuickReply>> QuickRepliesPlugin::List(std::optional<Tone> tone,
                                                                       std::optional<std::string> tag) {
    const auto wanted = [&](const QuickReply& reply) {
        return (!tone || reply.tone == *tone) && (!tag || HasTag(reply, *tag));
    };
    std::vector<QuickReply> found;
    std::shared_lock guard(lock_);
    for (const QuickReply& reply : stock_) {
        if (wanted(reply)) found.push_back(reply);
    }
    for (const auto& [number, reply] : own_) {
        if (wanted(*reply)) found.push_back(*reply);
    }
    return found;
}

Korvo::HandlerResult<QuickReply> QuickRepliesPlugin::Get(const std::string& id) {
    std::shared_lock guard(lock_);
    // An own id is looked up by its number. Any other id, or an own number that is not stored,
    // falls through to a linear search of the stock list, which answers 404 if it finds nothing.
    if (const std::optional<uint64_t> number = OwnNumber(id)) {
        const auto found = own_.find(*number);
        if (found != own_.end()) return *found->second;
    }
    for (const QuickReply& reply : stock_) {
        if (reply.id == id) return reply;
    }
    return NoSuchReply(id);
}

Korvo::HandlerResult<QuickReply> QuickRepliesPlugin::Add(const std::string& author, QuickReply reply) {
    // The checks run in this order: author, text length in bytes, then tag count. Any id or author
    // sent in the body is overwritten below.
    if (author.empty()) return HandlerError(400, "The header X-Korvo-User names the author");
    if (reply.text.empty() || reply.text.size() > kMaxTextBytes) {
        return HandlerError(400, "A reply's text is 1 to 280 bytes");
    }
    if (reply.tags.size() > kMaxTags) return HandlerError(400, "A reply has at most 16 tags");
    reply.author = author;
    // fetch_add gives each add its own number, even when adds run at the same time.
    const uint64_t number = nextId_.fetch_add(1);
    reply.id.assign(kOwnIdPrefix);
    reply.id += std::to_string(number);
    // Shared and const, so the stored entry and the Create change point at the same reply.
    const SharedReply added = std::make_shared<const QuickReply>(std::move(reply));
    // Stored under the events' turn of its id, so that its Create leaves
    // before the Delete of a removal that follows at once.
    replyEvents_.Write(added->id, [&] {
        std::unique_lock guard(lock_);
        own_.emplace(number, added);
        return ReplyChange{Korvo::PluginResourceEventType::Create, added};
    });
    return *added;
}

Korvo::HandlerResult<void> QuickRepliesPlugin::Remove(const std::string& id, const std::string& author) {
    std::optional<HandlerError> refused;
    // The decision is made inside the id's Write, in turn with its Add. A refusal is kept in
    // refused and the lambda returns no change. An unknown id gives 404, an id that is a stock one
    // (e.g. "stock-2") gives 403, and a request from another author gives 403.
    replyEvents_.Write(id, [&]() -> std::optional<ReplyChange> {
        std::unique_lock guard(lock_);
        const std::optional<uint64_t> number = OwnNumber(id);
        const auto found = number ? own_.find(*number) : own_.end();
        if (found == own_.end()) {
            refused = NoSuchReply(id);
            for (const QuickReply& reply : stock_) {
                if (reply.id == id) refused = HandlerError(403, "Stock replies cannot be removed");
            }
            return std::nullopt;
        }
        if (found->second->author != author) {
            refused = HandlerError(403, "Only its author removes a reply");
            return std::nullopt;
        }
        // The pointer is moved into the change before the entry is erased, so the reply outlives
        // its map entry for the Delete event.
        ReplyChange removed{Korvo::PluginResourceEventType::Delete, std::move(found->second)};
        own_.erase(found);
        return removed;
    });
    if (refused) return *std::move(refused);
    return {};
}

void QuickRepliesPlugin::SendReplyChange(const std::string& id, const ReplyChange& change) {
    // The event's URI is the replies route plus the id, e.g. /quick-replies/v1/replies/r3.
    std::string uri(kRepliesRoute);
    uri.append("/").append(id);
    // The change stands whatever becomes of its event.
    (void)SendResourceEvent(change.type, uri, *change.reply);
}

}  // namespace QuickReplies
