import { Check, Plus, Sparkles } from 'lucide-react';
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { AccountManager } from '@/accounts/AccountManager';
import { useAccounts } from '@/accounts/useAccounts';
import { Button } from '@/components/ui/button';
import { ConfirmDialog } from '@/components/ui/confirm-dialog';
import { useTranslation } from '@/i18n/I18nProvider';
import { failureText } from '@/lib/failure';
import { focusWhenShown, useFocusTarget } from '@/lib/focusNext';
import { usePaintedEffect } from '@/lib/idle';
import { useVirtualRows } from '@/lib/virtualRows';
import { ModManager } from '@/mods/ModManager';
import { listenForModProgress, useModStore } from '@/stores/modStore';
import { ProfileEditor } from '@/profiles/ProfileEditor';
import { ProfileTile } from '@/profiles/ProfileTile';
import { MAX_PROFILES_TEXT, useProfileEditor } from '@/profiles/useProfileEditor';
import { openFolder } from '@/services/logs';
import { getProfileGameDir } from '@/services/profiles';
import { useProfileStore } from '@/stores/profileStore';
import { useVersionStore } from '@/stores/versionStore';
import { useToast, type ToastType } from '@/toast/ToastProvider';
import type { Profile } from '@/bridge/commandMap.generated';
import { PageFrame } from './PageFrame';

// The notice kind of a found problem that is being dealt with.
const WARNING = 'warning' as ToastType;

function WelcomeCard({ onCreate }: { onCreate(): void }) {
  const { t } = useTranslation();
  const items = ['Minecraft version', 'Memory allocation', 'Performance mods', 'Java settings'];
  return (
    <div className="grid gap-6 rounded-2xl border bg-cv-dark-800/80 p-8 md:grid-cols-[3fr_2fr]" data-testid="profiles-welcome">
      <div>
        <span className="inline-flex items-center gap-1 rounded-full bg-cv-orange/15 px-3 py-1 text-xs font-medium text-cv-orange">
          <Sparkles className="size-3" /> Getting Started
        </span>
        <h2 className="mt-4 text-2xl font-bold">Create your first profile</h2>
        <p className="mt-2 text-sm text-muted-foreground">{t('profiles.welcomeDescription')}</p>
        <p className="mt-5 text-sm font-medium">What you can customize:</p>
        <ul className="mt-2 space-y-1.5">
          {items.map((i) => (
            <li key={i} className="flex items-center gap-2 text-sm">
              <Check className="size-4 text-cv-orange" /> {i}
            </li>
          ))}
        </ul>
      </div>
      <div className="rounded-xl border bg-cv-dark-700/60 p-5">
        <div className="font-semibold">Quick Start Profile</div>
        <div className="text-xs text-muted-foreground">Recommended defaults for new players</div>
        <dl className="mt-4 space-y-2 text-sm">
          {[
            ['Version', 'Latest Release'],
            ['Memory', '3 GB (Recommended)'],
            ['Mod Loader', 'Vanilla'],
          ].map(([k, v]) => (
            <div key={k} className="flex justify-between">
              <dt className="text-muted-foreground">{k}</dt>
              <dd>{v}</dd>
            </div>
          ))}
        </dl>
        <Button className="btn-primary-action mt-5 w-full" onClick={onCreate}>
          {t('profiles.createDefaultProfile')}
        </Button>
        <p className="mt-2 text-center text-xs text-muted-foreground">You can customize everything later</p>
      </div>
    </div>
  );
}

// The grid's columns as the window widens (md and xl), a tile row's height before it is drawn and
// the space between rows: a player's hundreds of profiles are drawn only near the view.
const COLUMNS = [
  ['(min-width: 80rem)', 3],
  ['(min-width: 48rem)', 2],
] as const;
const ROW_PX = 176;
const ROW_GAP_PX = 16;

function columnsNow(): number {
  return COLUMNS.find(([query]) => window.matchMedia?.(query).matches)?.[1] ?? 1;
}

function useColumns(): number {
  const [columns, setColumns] = useState(columnsNow);
  useEffect(() => {
    const lists = COLUMNS.map(([query]) => window.matchMedia?.(query)).filter((m): m is MediaQueryList => !!m);
    const change = () => setColumns(columnsNow());
    for (const m of lists) m.addEventListener('change', change);
    return () => lists.forEach((m) => m.removeEventListener('change', change));
  }, []);
  return columns;
}

function TileRows({ profiles, tile }: { profiles: readonly Profile[]; tile(p: Profile): ReactNode }) {
  const columns = useColumns();
  const count = Math.ceil(profiles.length / columns);
  const keyOf = useCallback((row: number) => profiles[row * columns].id, [profiles, columns]);
  const list = useVirtualRows({ count, keyOf, estimate: ROW_PX, gap: ROW_GAP_PX });
  return (
    <div ref={list.listRef} className="relative" style={{ height: list.total }}>
      {list.rows.map(({ index, key, top }) => (
        <div key={key} ref={list.measureRef} data-row-key={key} style={{ top }} className="absolute inset-x-0 grid gap-4 md:grid-cols-2 xl:grid-cols-3">
          {profiles.slice(index * columns, (index + 1) * columns).map(tile)}
        </div>
      ))}
    </div>
  );
}

export default function Profiles() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { showToast } = useToast();
  const profiles = useProfileStore((s) => s.profiles);
  const selected = useProfileStore((s) => s.selectedProfile);
  const presets = useModStore((s) => s.presets);
  const { accounts, activeAccount } = useAccounts();
  const editor = useProfileEditor();
  const [repairing, setRepairing] = useState<string | null>(null);
  const [toDelete, setToDelete] = useState<Profile | null>(null);
  const [modsOf, setModsOf] = useState<Profile | null>(null);
  const newProfileRef = useFocusTarget<HTMLButtonElement>('new-profile');

  usePaintedEffect(() => listenForModProgress(), []);

  // The maximum-profiles refusal comes while the editor stays closed: show it where the player looks.
  const openNew = () => {
    if (!editor.openNew()) showToast(MAX_PROFILES_TEXT, 'error');
  };

  const accountOf = (p: Profile) => (p.accountId ? (AccountManager.getInstance().getAccount(p.accountId) ?? null) : activeAccount);

  const submit = async () => {
    const outcome = await editor.submit();
    if (outcome?.kind !== 'saved') return;
    if (outcome.created && outcome.firstProfile) {
      focusWhenShown('play');
      void navigate('/', { replace: true });
    } else if (outcome.created) focusWhenShown(`profile:${outcome.id}`);
    showToast(outcome.created ? 'Profile created successfully!' : 'Profile updated successfully!', 'success');
  };

  const openGameFolder = async (p: Profile) => {
    try {
      await openFolder(await getProfileGameDir(p.id));
    } catch (e) {
      showToast(failureText(e), 'error');
    }
  };

  const verify = async (version: string) => {
    setRepairing(version);
    // Notices come only from the answers: the warning before a repair, a success after one.
    const versions = useVersionStore.getState();
    try {
      const report = await versions.verifyProfileIntegrity(version);
      if (report.issues.length === 0) {
        showToast(`✓ ${version} is healthy — all ${report.verified}/${report.totalFiles} verified.`, 'success');
      } else {
        showToast(`Found ${report.missing + report.corrupted} issues. Repairing...`, WARNING);
        const after = await versions.repairProfileIntegrity(version);
        if (after.repaired > 0) showToast(`✓ Repaired ${after.repaired} files. ${after.verified}/${after.totalFiles} now verified.`, 'success');
        else showToast(`⚠ ${after.issues.length} issues could not be repaired.`, 'error');
      }
    } catch (e) {
      showToast(`Repair failed: ${failureText(e)}`, 'error');
    } finally {
      setRepairing((v) => (v === version ? null : v));
    }
  };

  const confirmDelete = async () => {
    const p = toDelete;
    setToDelete(null);
    if (!p) return;
    try {
      await useProfileStore.getState().deleteProfile(p.id);
    } catch (e) {
      showToast(failureText(e), 'error');
    }
  };

  return (
    <PageFrame
      testId="page-profiles"
      title={t('profiles.title')}
      subtitle={t('profiles.subtitle')}
      actions={
        <Button ref={newProfileRef} className="btn-primary-action" onClick={openNew} data-testid="new-profile">
          <Plus className="size-4" /> {t('profiles.newProfile')}
        </Button>
      }
    >
      {profiles.length === 0 ? (
        <WelcomeCard onCreate={openNew} />
      ) : (
        <TileRows
          profiles={profiles}
          tile={(p) => (
            <ProfileTile
              key={p.id}
              profile={p}
              account={accountOf(p)}
              selected={selected?.id === p.id}
              presetName={p.modPreset && p.modPreset !== 'none' ? (presets.find((x) => x.id === p.modPreset)?.name ?? null) : null}
              repairing={repairing === p.version}
              onSelect={() => void useProfileStore.getState().selectProfile(p.id)}
              onEdit={() => editor.openEdit(p)}
              onMods={() => setModsOf(p)}
              onFolder={() => void openGameFolder(p)}
              onRepair={() => void verify(p.version)}
              onDelete={() => setToDelete(p)}
            />
          )}
        />
      )}
      <ProfileEditor editor={editor} accounts={accounts} onSubmit={() => void submit()} />
      <ModManager profile={modsOf} onClose={() => setModsOf(null)} />
      <ConfirmDialog
        isOpen={!!toDelete}
        variant="danger"
        title="Delete Profile"
        description={t('profiles.deleteProfileConfirm', { name: toDelete?.name ?? '' })}
        confirmText={t('common.delete')}
        cancelText={t('common.cancel')}
        onClose={() => setToDelete(null)}
        onConfirm={() => void confirmDelete()}
      />
    </PageFrame>
  );
}
