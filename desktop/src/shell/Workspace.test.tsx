import { cleanup, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Session, SessionUser } from "../session";
import type { View } from "./navItems";
import { Workspace } from "./Workspace";

afterEach(cleanup);

function sessionOf(user: SessionUser | null | undefined): Session {
  return { token: "t0ken", expiresAt: "2099-01-01T00:00:00.000Z", user };
}

function renderWorkspace(
  options: {
    user?: SessionUser | null;
    /** Takes `user` as it stands, absent and null included. */
    userGiven?: boolean;
    view?: View;
    folder?: string | null;
  } = {},
  handlers: Partial<Record<"onViewChange" | "onPickFolder" | "onSignOut", () => void>> = {},
) {
  const onViewChange = vi.fn(handlers.onViewChange);
  const onPickFolder = vi.fn(handlers.onPickFolder);
  const onSignOut = vi.fn(handlers.onSignOut);
  const view = render(
    <Workspace
      session={sessionOf(
        options.userGiven ? options.user : (options.user ?? { name: "Ada", email: "ada@example.com" }),
      )}
      view={options.view ?? "chat"}
      onViewChange={onViewChange}
      folder={options.folder ?? null}
      onPickFolder={onPickFolder}
      onSignOut={onSignOut}
    >
      <p>main area</p>
    </Workspace>,
  );
  return { ...view, onViewChange, onPickFolder, onSignOut };
}

describe("the user block", () => {
  it.each<[string, SessionUser | null | undefined, string, string, string?]>([
    ["a name", { name: "Ada Lovelace", email: "x@example.com" }, "A", "Ada Lovelace"],
    ["a lower-case name, shown as stored", { name: "grace", email: "g@example.com" }, "G", "grace"],
    ["no name", { email: "zoe@example.com" }, "Z", "User"],
    ["a null name", { name: null, email: "mia@example.com" }, "M", "User"],
    ["an empty name", { name: "", email: "eve@example.com" }, "E", ""],
    ["no name and an empty e-mail", { name: null, email: "" }, "U", "User"],
    [
      "a name whose first letter upper-cases to two",
      { name: "ßen", email: "s@example.com" },
      "SS",
      "ßen",
    ],
    // The first UTF-16 unit of an astral character is half a surrogate pair, kept as it is.
    ["a name beginning outside the BMP", { name: "𝒜da", email: "a@example.com" }, "\ud835", "𝒜da"],
    // What a site answer without a usable user leaves: a user without name and e-mail.
    ["no user at all", undefined, "U", "User", ""],
    ["a null user", null, "U", "User", ""],
    ["a user that is no object", "ada" as unknown as SessionUser, "U", "User", ""],
    ["an e-mail that is no text", { name: "Ada", email: 42 } as unknown as SessionUser, "A", "Ada", ""],
  ])("with %s shows the avatar letter and name line", (_, user, letter, name, email) => {
    const { container } = renderWorkspace({ user, userGiven: true });
    expect(container.querySelector(".avatar")?.textContent).toBe(letter);
    expect(container.querySelector(".sidebar-user-name")?.textContent).toBe(name);
    expect(container.querySelector(".sidebar-user-email")?.textContent).toBe(email ?? user?.email);
  });
});

describe("the navigation", () => {
  it("lists the three views in order and marks the current one", () => {
    renderWorkspace({ view: "editor" });
    const nav = screen.getByRole("navigation");
    const buttons = within(nav).getAllByRole("button");
    expect(buttons.map((b) => b.textContent)).toEqual(["Chat", "Editor", "Keys & Settings"]);
    expect(buttons.map((b) => b.classList.contains("is-active"))).toEqual([false, true, false]);
    expect(within(nav).getByRole("button", { current: "page" })).toHaveTextContent("Editor");
  });

  it("changes the view, and pressing the current one changes nothing", async () => {
    const { onViewChange } = renderWorkspace({ view: "chat" });
    await userEvent.click(screen.getByRole("button", { name: "Chat" }));
    expect(onViewChange).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole("button", { name: "Keys & Settings" }));
    expect(onViewChange).toHaveBeenCalledWith("settings");
  });
});

describe("the project block", () => {
  it("without a folder offers to open one", async () => {
    const { onPickFolder } = renderWorkspace({ folder: null });
    expect(screen.getByText("No folder selected")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Open folder" }));
    expect(onPickFolder).toHaveBeenCalledTimes(1);
  });

  it("with a folder shows the whole path, also as its tooltip, and offers to change it", () => {
    const path = "/home/ada/projects/a-rather-long-repository-name/with/nested/folders";
    renderWorkspace({ folder: path });
    expect(screen.getByText(path)).toHaveAttribute("title", path);
    expect(screen.queryByText("No folder selected")).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Change folder" })).toBeEnabled();
  });
});

it("signs out from its button", async () => {
  const { onSignOut } = renderWorkspace();
  await userEvent.click(screen.getByRole("button", { name: "Sign out" }));
  expect(onSignOut).toHaveBeenCalledTimes(1);
  expect(screen.getByText("main area")).toBeInTheDocument();
});
