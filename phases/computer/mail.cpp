// The computer players talk back: the strike back of a turn and the
// replies to their mail at the end of the run.

#include <array>
#include <string>

#include "phases/computer/computer.hpp"
#include "phases/computer/roster.hpp"
#include "phases/computer/turn.hpp"
#include "records/message.hpp"
#include "records/player.hpp"
#include "run/convert.hpp"

namespace rollday {

namespace {

using Lines = std::array<std::string_view, 3>;

// In roster order.
constexpr std::array<Lines, 5> kReplies{{
    {"Piss off!", ".........", "The Night Stalker has spoken.........."},
    {"I am NOT interested! I know who you are..........Bean brain!", "..........", "........."},
    {"Sorry, but I am the loner type and don't trust anyone!", "I play ALONE!!",
     "()()()()()()()()"},
    {"Please send me your REAL name and bank account number........",
     "Hahahahahahahahahahah.......................", "Forget it!"},
    {"Ok, My real name is Molly Tarn and my bank account number is 12345",
     "I am stranded in a Sector but refuse to destroy myself, Please",
     "help. I have sent this message out three times and will continue..."},
}};

constexpr std::array<Lines, 5> kRetributions{{
    {"Oh, so this is the way you want to play ha sucker! Well prepare",
     "to die a slow painful DEATH! You messed with the wrong player!",
     "The Night Stalker has spoken.........."},
    {"I can't believe you would hurt me like that? I haven't ever done",
     "what you did to anyone. You are a hateful person and I will never",
     "send you another message as long as I live! So There"},
    {"Well, well, well, YOU just screwed up! I plan on winning this game",
     "and now I know who I can trust and who I can't! This means WAR!",
     "I never forgive!!!!!!!!!!!!!!"},
    {"Hey! What are you doing attacking me? I have been following your",
     "progress and was just about to see if you wanted to have a secret team",
     "so we could destroy all these other goof balls. Now you can forget it!"},
    {"Ok, I get it. You slime ball wacko! You just pick on whoever right?",
     "Well, now I have your number you CREEP! Prepare to loose this game in",
     "a big way! The SysOp happens to be a close friend of mine!!!!"},
}};

const Lines& linesOf(const std::array<Lines, 5>& table, int rosterPos) {
    return table[static_cast<std::size_t>(rosterPos - 1)];
}

constexpr long kRetributionStockMax = 100;
constexpr std::string_view kAttacked = " Attacked ";
constexpr std::string_view kInRetribution = " in retribution!";

// Only the first player of that name pays.
void punish(RunContext& ctx, RecordFile& players, std::string_view attacker,
            std::string_view avenger) {
    for (long q = 1; q <= kMaxPlayers; ++q) {
        Player p = players.get<Player>(q);
        if (!playerHasName(p, attacker)) continue;
        p.setDestroyedBy(avenger);
        p.setAttackedBy(avenger);
        p.setStockC(ctx.random.draw(kRetributionStockMax));
        players.put(q, p);
        return;
    }
}

// Into the first free slot, else after the last message.
void send(RunContext& ctx, const Message& m) {
    RecordFile mail = ctx.dir.openRecord(kMessageFile, kMessageSize);
    mail.put(findFreeMessageSlot(mail), m);
}

// Mail to a computer player: `message.to` without trailing blanks is a
// roster name, whatever its case.
int addressee(const Message& m) {
    return rosterPosition(m.view(message::to));
}

// Computer players do not answer one another, or two of them would write
// to each other day after day.
bool fromComputerPlayer(const Message& m) {
    return rosterPosition(trimLeft(m.view(message::from))) != 0;
}

void answer(RecordFile& mail, FreeMessageSlots& free, long m, Message message, int rosterPos) {
    const std::string sender = message.from();
    markRead(message);
    mail.put(m, message);
    if (fromComputerPlayer(message)) return;
    const Lines& reply = linesOf(kReplies, rosterPos);
    const std::string_view name = kRoster[static_cast<std::size_t>(rosterPos - 1)];
    mail.put(free.take(), newMessage(sender, reply[0], reply[1], reply[2], name));
}

}  // namespace

namespace computer {

void strikeBack(RunContext& ctx, RecordFile& players, const Turn& turn, const Player& computer,
                std::string_view attacker) {
    const std::string avenger(trimRight(computer.name()));
    const Lines& message = linesOf(kRetributions, turn.rosterPos);
    punish(ctx, players, attacker, avenger);
    ctx.news.append(
        Line().text(avenger).text(kAttacked).text(trimRight(attacker)).text(kInRetribution).str());
    send(ctx, newMessage(attacker, message[0], message[1], message[2], avenger));
}

}  // namespace computer

void mailReplies(RunContext& ctx) {
    RecordFile mail = ctx.dir.openRecord(kMessageFile, kMessageSize);
    // Replies land in free slots or beyond the old end; only the messages
    // that were there when the phase began are read.
    const long slots = mail.count();
    FreeMessageSlots free(mail);
    for (long m = 1; m <= slots; ++m) {
        const Message message = mail.get<Message>(m);
        if (mail.eof()) return;  // cut short by another program meanwhile
        if (message.view(rollday::message::to) == kMessageFreeMark) continue;
        if (const int k = addressee(message); k != 0) answer(mail, free, m, message, k);
    }
}

}  // namespace rollday
