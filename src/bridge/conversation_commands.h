// The kept conversations as the page reaches them: the service group "conversations", each
// command called as "plugin:conversations|<name>" and granted to the main window only. Each runs
// on the conversations' own worker, one after another in the order the page sent them, and
// answers once the store has; a failure is one JSON string, the store's reason as it stands.
//
// The page calls these only while the user has chosen to keep conversations. It is responsible
// for what an entry holds (never a key or a sign-in token); the store keeps it as opaque JSON
// text and logs nothing of it. Times are milliseconds since the Unix epoch, from the core's clock.
//
//   list_conversations {folder, offset?: 0, limit?: 50 (1-500)}
//     -> {conversations: [{id, title, created, updated, turns}], total, notice}
//        the folder's conversations newest first (by the last write); `turns` counts the
//        entries of role "user"; `total` counts the folder's conversations on all pages.
//   load_conversation {id}
//     -> {id, folder, title, created, updated, turns, entries: [{id, role, content}], notice}
//        the entries in order, `content` the JSON text they were kept with.
//   load_conversation {id, before?, last?}
//     -> {id, folder, title, created, updated, turns, total, first, notice,
//         entries: [{id, role, value}]}
//        with either of `before` or `last`, a page of the entries: the `last` (1 or more) before
//        the place `before` (from 0; the end without it), or every one before it without `last`,
//        both cut to what is kept. `total` counts the conversation's entries, `first` is the place
//        of the page's first. `value` is the content as the JSON value it holds, not as a string
//        of its text; null for a kept text that is not JSON.
//   append_conversation_entries {id, folder, title, entries: [{id, role, shown, content}]}
//     -> {created, notice}
//        keeps the entries after the conversation's last one, all or none; creates the
//        conversation in `folder` with `title` when it is new (`created` is then true; the folder
//        and title of an existing one are kept). `content` is JSON text, `shown` the text the
//        entry shows, for search. An entry id kept before in the conversation is refused.
//   replace_conversation_entry {id, entry: {id, role, shown, content}} -> null
//   rename_conversation {id, title} -> null
//   delete_conversation {id} -> null
//   delete_conversations {folder?} -> null
//        the folder's conversations; without a folder every conversation, the file itself and
//        damaged files moved aside. A delete removes the text from the file and its log.
//   search_conversations {query, folder?, limit?: 50 (1-200)}
//     -> {matches: [{conversation, folder, title, entry, snippet}], notice}
//        entries whose shown text has every word of `query` (each as a word's beginning), the
//        newest first, in one folder or all; `snippet` is the text around the match in pieces, the
//        matched words at odd indexes ["fix the ", "parser", " now"].
//
// `notice` is null, or what the user should be told once about the file: that a damaged one was
// moved aside and a new one started.
#pragma once

#include "bridge/dispatcher.h"
#include "bridge/worker_queue.h"
#include "conversations/store.h"

namespace quillon::bridge {

// `worker` and `store` must outlive `dispatcher`; the store is used on the worker only.
void register_conversation_group(Dispatcher& dispatcher, WorkerQueue& worker,
                                 conversations::Store& store);

// Waits until every command queued on `worker` so far has run (10 s at most): a turn kept while
// the window closed is written before the program ends. The worker must not have been cancelled.
void finish_conversation_writes(WorkerQueue& worker);

}  // namespace quillon::bridge
