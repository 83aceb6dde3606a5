import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { Modal } from '@/components/ui/modal';
import { focusTarget, focusWhenShown } from '@/lib/focusNext';

function Page({ rows }: { rows: string[] }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Open
      </button>
      {rows.map((r) => (
        <button key={r} type="button" ref={focusTarget(`row:${r}`)}>
          {r}
        </button>
      ))}
      <Modal open={open} onClose={() => setOpen(false)} title="Question">
        <button type="button" onClick={() => setOpen(false)}>
          Close
        </button>
      </Modal>
    </>
  );
}

describe('where the focus goes on', () => {
  it('a dialog opened from the page gives the focus back to the control that opened it', async () => {
    render(<Page rows={[]} />);
    const opener = screen.getByRole('button', { name: 'Open' });
    opener.focus();
    fireEvent.click(opener);
    await screen.findByRole('dialog');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await waitFor(() => expect(document.activeElement).toBe(opener));
  });

  it('a row that mounts later takes the focus, unless the player pressed a key in between', async () => {
    const { rerender } = render(<Page rows={[]} />);
    focusWhenShown('row:new');
    rerender(<Page rows={['new']} />);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'new' }));

    screen.getByRole('button', { name: 'Open' }).focus();
    focusWhenShown('row:later');
    fireEvent.keyDown(document.activeElement!, { key: 'a' });
    rerender(<Page rows={['new', 'later']} />);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Open' }));
  });
});
